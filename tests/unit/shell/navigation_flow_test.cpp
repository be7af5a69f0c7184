// `main`'s navigation with a stand-in window host: loading the workbench, the page-load
// bookkeeping, the hosted sign-in page, and links waiting for boot.
#include <gtest/gtest.h>

#include <mutex>

#include "shell/navigation/link_actions.hpp"
#include "shell/navigation/navigation.hpp"
#include "shell/navigation/navigation_handlers.hpp"
#include "shell/navigation/navigation_host.hpp"
#include "shell_test_support.hpp"
#include "recording_windows.hpp"

namespace tessellon::shell {
namespace {

using testing::LogCapture;

// Ends in a slash, so a path is appended without its leading one. The addresses written out in the
// tests must keep the same host and port to count as this workbench.
constexpr std::string_view kLocal = "http://127.0.0.1:4000/";

using FakeWindows = testing::RecordingWindows;

// Joins a Shell to a recording window host, a temporary settings file and an io_context driven by
// the test's own thread. Work posted to io moves only when a test calls run() or io.poll(), so the
// test decides when coroutines advance. Members are destroyed in reverse order: the harness lets
// go of the shell first, and the directory with its settings file goes last.
struct Harness {
  Harness() {
    // Both executors come from the same io_context, so a single run() advances the work given to
    // either.
    ShellInit init{AppHandle{io.get_executor(), io.get_executor(), "1.2.4", windows},
                   std::make_unique<SettingsFile>(dir.path() / "settings.json"),
                   Settings{},
                   usage,
                   {"tessellon-app://localhost"},
                   std::nullopt};
    shell = Shell::create(std::move(init));
  }
  // Returns copies of the events whose name matches exactly, in the order the tracker lists them.
  std::vector<telemetry::UsageEvent> events(std::string_view name) {
    std::vector<telemetry::UsageEvent> found;
    for (const auto& event : usage->queued_events()) {
      if (event.name == name) found.push_back(event);
    }
    return found;
  }
  // Boot is marked ready first, because a link that arrives earlier is put in link_queue instead
  // of being followed. The state's lock is a temporary that ends with its statement, before the
  // action runs.
  void act(AppLink link, LinkSender sender) {
    lock_shell_state(*shell)->boot_phase = BootPhase::Ready;
    spawn_detached(io.get_executor(),
                   run_link_action(std::move(link), shell, sender, main_ask::User{}));
    run();
  }
  // A finished io.run() leaves the context stopped, and without restart() the next call would
  // return at once and run nothing. run() comes back only when no work is left, so a test that
  // holds a wait open must use io.poll() until it ends that wait.
  void run() {
    io.restart();
    io.run();
  }
  // The probe answers yes at once, which serves loads with a stored origin. ensure fails with
  // "down", so the same helper gives the failure path to a test that has not called
  // with_local_service().
  LocalServiceReach healthy() {
    return LocalServiceReach{
        .probe = [](std::string, std::chrono::milliseconds) -> Task<bool> { co_return true; },
        .ensure = [](ShellRef) -> Task<std::expected<LocalServiceStarted, LocalServiceFailure>> {
          co_return std::unexpected(LocalServiceFailure{"down", std::nullopt});
        }};
  }
  // The origin is kept in two places, the shell state and the navigation state. Tests need both
  // set, or the two would disagree about which page is the workbench.
  void with_local_service() {
    lock_shell_state(*shell)->local_service_origin = std::string(kLocal);
    shell->nav.write()->local_origin = std::string(kLocal);
  }
  // Names no asker, so the default of load_workbench_via applies; the tests below treat such a
  // load as the user's own.
  void load(std::optional<std::string> route) {
    spawn_detached(io.get_executor(), load_workbench_via(shell, std::move(route), healthy()));
    run();
  }

  testing::TempDir dir;
  asio::io_context io;
  // Starts on the app's own page, from where a workbench load goes through the entry page first.
  // Tests that want the direct way to a route overwrite address before they load.
  std::shared_ptr<FakeWindows> windows = [] {
    auto w = std::make_shared<FakeWindows>();
    w->address = "tessellon-app://localhost/index.html";
    return w;
  }();
  // Shared with the shell, so that events() reads the same queue the shell writes to.
  std::shared_ptr<telemetry::UsageTracker> usage = std::make_shared<telemetry::UsageTracker>(true);
  ShellRef shell;
};

TEST(LoadWorkbench, FromAShellPageGoesThroughTheEntryPageThenTheRoute) {
  Harness h;
  h.with_local_service();
  h.load("/o/acme/projects");
  // Only the entry page has been loaded so far; the route waits in pending_local_route until that
  // page finishes.
  ASSERT_EQ(h.windows->navigations,
            std::vector<std::string>{"http://127.0.0.1:4000/?workbench=local"});
  EXPECT_EQ(lock_shell_state(*h.shell)->pending_local_route, "/o/acme/projects");
  EXPECT_EQ(lock_shell_state(*h.shell)->main_space, MainSpace::LocalWorkbench);

  // The entry page finishes: the route follows and no other bookkeeping runs for that load.
  on_page_load(h.shell, "http://127.0.0.1:4000/?workbench=local", LoadEvent::Committed);
  on_page_load(h.shell, "http://127.0.0.1:4000/?workbench=local", LoadEvent::Finished);
  h.run();
  ASSERT_EQ(h.windows->navigations.back(), "http://127.0.0.1:4000/o/acme/projects");
  EXPECT_EQ(lock_shell_state(*h.shell)->local_workbench_path, std::nullopt);
  EXPECT_EQ(settings_snapshot(*h.shell).last_context, std::nullopt);

  on_page_load(h.shell, "http://127.0.0.1:4000/o/acme/projects", LoadEvent::Finished);
  EXPECT_EQ(lock_shell_state(*h.shell)->local_workbench_path, "/o/acme/projects");
  // The organisation comes from the path: "/o/acme/projects" gives "acme".
  EXPECT_EQ(settings_snapshot(*h.shell).last_context, "acme");

  // Back at "/": the organisation is forgotten again.
  on_page_load(h.shell, "http://127.0.0.1:4000/", LoadEvent::Finished);
  EXPECT_EQ(settings_snapshot(*h.shell).last_context, std::nullopt);
}

TEST(LoadWorkbench, OnTheWorkbenchAlreadyGoesStraightToTheRoute) {
  Harness h;
  h.with_local_service();
  h.windows->address = "http://127.0.0.1:4000/o/acme";
  // A route left from earlier. The direct way must neither follow it nor clear it, so it is still
  // there at the end.
  lock_shell_state(*h.shell)->pending_local_route = "/kept";
  h.load("/o/acme/projects?view=list");
  EXPECT_EQ(h.windows->navigations,
            std::vector<std::string>{"http://127.0.0.1:4000/o/acme/projects?view=list"});
  EXPECT_EQ(lock_shell_state(*h.shell)->pending_local_route, "/kept");
}

TEST(LoadWorkbench, AnInvalidRouteIsDroppedAndAPendingRouteEqualToThePathIsNotFollowed) {
  Harness h;
  h.with_local_service();
  // Two slashes at the start would make the next part a host instead of a path. The route is
  // dropped, but the load itself still goes ahead and counts as one navigation.
  h.load("//evil.example/x");
  EXPECT_EQ(lock_shell_state(*h.shell)->pending_local_route, std::nullopt);
  h.load("/");
  on_page_load(h.shell, "http://127.0.0.1:4000/?workbench=local", LoadEvent::Finished);
  h.run();
  // Two loads and two navigations: the finished page is already at "/", so no third one follows
  // for the route.
  EXPECT_EQ(h.windows->navigations.size(), 2u);
  EXPECT_EQ(lock_shell_state(*h.shell)->local_workbench_path, "/");
}

TEST(LoadWorkbench, AServiceThatCannotStartShowsTheServiceStoppedPage) {
  Harness h;
  // Set by hand, so that the failed load can be seen to clear it.
  lock_shell_state(*h.shell)->agent_dock_pending = true;
  auto reach = h.healthy();
  // No origin is stored, so the load has to call ensure, which fails with "down"; that text is
  // expected in the page's error below.
  spawn_detached(h.io.get_executor(), load_workbench_via(h.shell, std::nullopt, std::move(reach)));
  h.run();
  // model holds the state's lock until the test ends, so the run() that needs the state comes
  // before it. Being declared after h, it is also released before h is destroyed.
  auto model = lock_shell_state(*h.shell);
  EXPECT_FALSE(model->agent_dock_pending);
  EXPECT_EQ(model->main_space, MainSpace::ShellPage);
  const auto* stopped = std::get_if<view::ServiceStopped>(&model->main_view);
  ASSERT_NE(stopped, nullptr);
  EXPECT_EQ(stopped->error, "down");
  // The app's page was already there: only a new page state, no reload.
  EXPECT_TRUE(h.windows->navigations.empty());
  EXPECT_EQ(h.windows->emitted.size(), 1u);
}

TEST(LoadWorkbench, ARestartCountsOnlyForAKnownServiceThatStoppedAnswering) {
  struct Case {
    bool known;
    const char* outcome;
    std::size_t restarts;
  };
  // A restart is counted when an origin was stored and the outcome is "started" or "restarted". A
  // first start with nothing stored counts 0, and so does "attached" for a known service.
  const std::vector<Case> cases{
      {false, "started", 0}, {true, "started", 1}, {true, "restarted", 1}, {true, "attached", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.known ? "known, " : "none stored, ") + c.outcome);
    Harness h;
    if (c.known) h.with_local_service();
    const char* outcome = c.outcome;
    // The probe says no in each case, so the load always goes on to ensure, and the row's outcome
    // decides what is counted.
    LocalServiceReach reach{
        .probe = [](std::string, std::chrono::milliseconds) -> Task<bool> { co_return false; },
        .ensure = [outcome](ShellRef) -> Task<std::expected<LocalServiceStarted, LocalServiceFailure>> {
          co_return LocalServiceStarted{std::string(kLocal), outcome, "1.0.0"};
        }};
    spawn_detached(h.io.get_executor(), load_workbench_via(h.shell, std::nullopt, std::move(reach)));
    h.run();
    EXPECT_EQ(h.events("daemon.restarted").size(), c.restarts);
    // The workbench is loaded once whatever the outcome; only the event count differs.
    EXPECT_EQ(h.windows->navigations.size(), 1u);
  }
}

// Holds its answer back until the gate is cancelled. Cancelling ends the wait with an error, which
// redirect_error stores in ec instead of throwing, so the answer is still true. The pointer is
// taken by value, which keeps the timer alive in the coroutine's frame during the wait.
Task<bool> answer_when_opened(std::shared_ptr<asio::steady_timer> gate) {
  error_code ec;
  co_await gate->async_wait(asio::redirect_error(use_task, ec));
  co_return true;
}

TEST(LoadWorkbench, AnOlderLoadStillAskingTheServiceGivesWayToWhatCameAfter) {
  for (const bool connect : {false, true}) {
    SCOPED_TRACE(connect ? "a connect started meanwhile" : "a newer load finished first");
    Harness h;
    h.with_local_service();
    h.windows->address = "http://127.0.0.1:4000/o/acme";
    // The first load's service check answers only when the gate opens (a slow machine).
    auto gate = std::make_shared<asio::steady_timer>(h.io, asio::steady_timer::time_point::max());
    LocalServiceReach slow = h.healthy();
    // The lambda is no coroutine itself: it passes a copy of gate to the helper, whose frame then
    // owns it, so the wait does not depend on the lambda's lifetime.
    slow.probe = [gate](std::string, std::chrono::milliseconds) { return answer_when_opened(gate); };
    spawn_detached(h.io.get_executor(), load_workbench_via(h.shell, "/o/acme", std::move(slow)));
    // poll() runs what is ready and returns with the first load still waiting. run() would block
    // here, as the timer is set to the latest time there is.
    h.io.poll();
    if (connect) {
      // Raising epoch is the part of a connect that matters here: the waiting load has to notice
      // the change once its answer comes.
      ++lock_shell_state(*h.shell)->epoch;
    } else {
      spawn_detached(h.io.get_executor(),
                     load_workbench_via(h.shell, "/o/acme/settings/connections", h.healthy()));
      h.io.poll();
    }
    // Only now does the older load go on. It must not navigate any more, so the list stays empty
    // after a connect and otherwise holds the newer load's route alone.
    gate->cancel();
    h.io.poll();
    const std::vector<std::string> expected =
        connect ? std::vector<std::string>{}
                : std::vector<std::string>{"http://127.0.0.1:4000/o/acme/settings/connections"};
    EXPECT_EQ(h.windows->navigations, expected);
  }
}

// The sign-in lands on the organisation through the entry page; the user chooses Manage
// Connections while it loads, which replaces that load. The entry page's route must not follow.
TEST(LoadWorkbench, TheEntryPagesRouteGivesWayToWhatTheUserAskedForMeanwhile) {
  Harness h;
  LogCapture logs;
  h.with_local_service();
  h.load("/o/acme");
  ASSERT_EQ(h.windows->navigations.back(), "http://127.0.0.1:4000/?workbench=local");
  // The window is on the workbench by now, so this load goes straight to its route and needs no
  // entry page.
  h.load("/settings/connections");
  ASSERT_EQ(h.windows->navigations.back(), "http://127.0.0.1:4000/settings/connections");
  // These events belong to the second page; the entry page never reports that it finished. The
  // route "/o/acme" from the first load is still open at this point, and this finished page must
  // not set it off.
  on_page_load(h.shell, "http://127.0.0.1:4000/settings/connections", LoadEvent::Committed);
  on_page_load(h.shell, "http://127.0.0.1:4000/settings/connections", LoadEvent::Finished);
  h.run();
  EXPECT_EQ(h.windows->navigations.back(), "http://127.0.0.1:4000/settings/connections");
  EXPECT_EQ(lock_shell_state(*h.shell)->local_workbench_path, "/settings/connections");
  EXPECT_TRUE(
      logs.contains("info: not following the entry page's route: a newer request for main came"));
}

// The user's request comes in after the entry page's route was checked, before its load starts
// on the UI thread: the user's load, which starts after it, is where `main` ends.
TEST(LoadWorkbench, AUserRequestBetweenTheRoutesCheckAndItsLoadWins) {
  Harness h;
  h.with_local_service();
  h.load("/o/acme");
  ASSERT_EQ(h.windows->navigations.back(), "http://127.0.0.1:4000/?workbench=local");
  // The hook runs in the gap between the route's check and the start of its load, which ordinary
  // calls could not hit reliably. It refers to h, so it must not outlive this test's harness.
  h.windows->before_next_load = [&] {
    (void)begin_main_request(lock_shell_state(*h.shell)->main_requests, main_ask::User{});
    (void)h.windows->navigate("main", "http://127.0.0.1:4000/settings/connections",
                              main_ask::App{});
  };
  on_page_load(h.shell, "http://127.0.0.1:4000/?workbench=local", LoadEvent::Committed);
  on_page_load(h.shell, "http://127.0.0.1:4000/?workbench=local", LoadEvent::Finished);
  h.run();
  EXPECT_EQ(h.windows->navigations.back(), "http://127.0.0.1:4000/settings/connections");
}

// The user's load counts as on its way until it starts where the UI thread runs it: a load the
// app begins on its own in between gives way, and `main` ends where the user asked.
TEST(LoadWorkbench, TheUsersLoadStaysOnItsWayUntilTheUIThreadStartsIt) {
  Harness h;
  h.with_local_service();
  h.windows->address = "http://127.0.0.1:4000/p/x/sessions";
  // Loads that may still give way are collected in held_loads instead of starting, which keeps the
  // gap open long enough for the app to ask within it.
  h.windows->hold_conditional_loads = true;
  h.load("/o/acme");
  ASSERT_EQ(h.windows->held_loads.size(), 1u);
  // An empty result means that the request was refused because another one has precedence.
  const auto app = begin_main_request(lock_shell_state(*h.shell)->main_requests,
                                      app_ask_now(*h.shell));
  EXPECT_FALSE(app.has_value());
  h.windows->start_held_loads();
  // Just the user's address is there: the refused request left no load behind.
  EXPECT_EQ(h.windows->navigations_now(),
            std::vector<std::string>{"http://127.0.0.1:4000/o/acme"});
  // Once it started, the app's own requests may follow it again.
  EXPECT_TRUE(begin_main_request(lock_shell_state(*h.shell)->main_requests, app_ask_now(*h.shell))
                  .has_value());
}

// The user's page goes through the entry page, and the app begins a load of its own while the
// entry page loads or as the route is about to load: the user's request holds it back until the
// route loads, and `main` ends where the user asked.
TEST(LoadWorkbench, TheUsersRequestHoldsTheAppsLoadsBackUntilItsRouteLoads) {
  struct Case {
    const char* name;
    bool at_route_load;  // the app's load begins as the route is about to load, else before
  };
  // Both rows must end on the same page; they differ in when the app asks, before the entry page
  // has finished or right before the route loads.
  for (const Case c : {Case{"while the entry page loads", false},
                       Case{"between the route's check and its load", true}}) {
    SCOPED_TRACE(c.name);
    Harness h;
    LogCapture logs;
    h.with_local_service();
    h.load("/settings/connections");
    ASSERT_EQ(h.windows->navigations.back(), "http://127.0.0.1:4000/?workbench=local");
    // Stays empty if the hook never runs. An empty optional does not equal false, so the check
    // further down also fails when the hook was skipped.
    std::optional<bool> app_went;
    if (c.at_route_load) {
      h.windows->before_next_load = [&] {
        app_went = begin_main_request(lock_shell_state(*h.shell)->main_requests,
                                      app_ask_now(*h.shell))
                       .has_value();
        if (*app_went) {
          (void)h.windows->navigate("main", "http://127.0.0.1:4000/o/acme", main_ask::App{});
        }
      };
    } else {
      // The ask is taken after the user's request, so it is not refused for being older. What
      // holds it back is the user's route, which has not loaded yet.
      spawn_detached(h.io.get_executor(),
                     load_workbench_via(h.shell, "/o/acme", h.healthy(), app_ask_now(*h.shell)));
      h.run();
    }
    on_page_load(h.shell, "http://127.0.0.1:4000/?workbench=local", LoadEvent::Committed);
    on_page_load(h.shell, "http://127.0.0.1:4000/?workbench=local", LoadEvent::Finished);
    h.run();
    EXPECT_EQ(h.windows->navigations.back(), "http://127.0.0.1:4000/settings/connections");
    if (c.at_route_load) {
      EXPECT_EQ(app_went, false);
    }
    // The app's refused request must not count as a newer one, or the user's own route would be
    // dropped and this line logged.
    EXPECT_FALSE(
        logs.contains("info: not following the entry page's route: a newer request for main came"));
    // Once the route's load started, the app's own loads may follow it again.
    EXPECT_TRUE(begin_main_request(lock_shell_state(*h.shell)->main_requests, app_ask_now(*h.shell))
                    .has_value());
  }
}

// The user's request, then a load the app starts on its own (a landing after sign-in, a
// reload): `main` ends where the user asked, whether the user's request still waits on the
// service or has navigated already.
TEST(LoadWorkbench, TheAppsOwnLoadGivesWayToTheUsersRequest) {
  struct Case {
    const char* name;
    bool user_waits;       // the user's load still asks the service when the app's begins
    bool marked_before;    // the app's load began before the user's request (a sign-in that lands)
    const char* expected;  // where `main` ends
    const char* refusal;   // why the app's load gave way, if it did
  };
  // The first two rows give way for different reasons: one finds the user's request unfinished,
  // the other was begun before it. In the last row the user's load is done and the ask is new, so
  // the app's load goes through.
  const std::vector<Case> cases{
      {"while the user's waits", true, false, "http://127.0.0.1:4000/settings/connections",
       "the user's own request is still on its way"},
      {"begun before the user's", false, true, "http://127.0.0.1:4000/settings/connections",
       "the user asked for something else since"},
      {"begun after the user's was done", false, false, "http://127.0.0.1:4000/o/acme", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    LogCapture logs;
    h.with_local_service();
    h.windows->address = "http://127.0.0.1:4000/p/x/sessions";
    // Taken before the user's load begins. Used as the ask later on, it stands for a load that
    // started first and has been overtaken since.
    const main_ask::App before = app_ask_now(*h.shell);
    auto gate = std::make_shared<asio::steady_timer>(h.io, asio::steady_timer::time_point::max());
    LocalServiceReach reach = h.healthy();
    // In the other rows the probe answers at once, so the user's load has navigated by the end of
    // the first poll().
    if (c.user_waits) {
      reach.probe = [gate](std::string, std::chrono::milliseconds) { return answer_when_opened(gate); };
    }
    spawn_detached(h.io.get_executor(),
                   load_workbench_via(h.shell, "/settings/connections", std::move(reach)));
    h.io.poll();
    const main_ask::App ask = c.marked_before ? before : app_ask_now(*h.shell);
    spawn_detached(h.io.get_executor(), load_workbench_via(h.shell, "/o/acme", h.healthy(), ask));
    h.io.poll();
    // Lets the first row's user load go on; in the other rows nothing waits and the call has no
    // effect. It must come before run(), which would otherwise block on the timer.
    gate->cancel();
    h.run();
    EXPECT_EQ(h.windows->navigations.back(), c.expected);
    // A null refusal marks the row where the app's load is allowed, so there is no log line to
    // look for.
    if (c.refusal != nullptr) {
      EXPECT_TRUE(logs.contains(std::string("info: not loading This machine's workbench: ") +
                                c.refusal));
    }
  }
}

TEST(PageLoad, EveryWorkbenchLoadGetsAFreshKeyAndOtherPagesNone) {
  Harness h;
  h.with_local_service();
  on_page_load(h.shell, "http://127.0.0.1:4000/", LoadEvent::Committed);
  // The key exists as soon as the page is committed, before it finishes. std::get throws unless
  // page_key holds a text, and the copy keeps the first key for comparison after the next load
  // replaces it.
  const auto first = std::get<std::string>(h.shell->nav.read()->page_key);
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(h.shell->nav.read()->main_page, PageKind::LocalWorkbench);
  on_page_load(h.shell, "http://127.0.0.1:4000/o/acme", LoadEvent::Committed);
  const auto second = std::get<std::string>(h.shell->nav.read()->page_key);
  EXPECT_NE(first, second);
  // An address outside the workbench takes the key away again, so the last workbench page's key
  // does not stay in force.
  on_page_load(h.shell, "https://docs.example/", LoadEvent::Committed);
  EXPECT_TRUE(std::holds_alternative<NotWorkbenchPage>(h.shell->nav.read()->page_key));
  EXPECT_EQ(h.shell->nav.read()->main_page, PageKind::None);
}

// Adds a hosted origin and a single signed-in organisation with the id "acme". The base
// constructor has already run, so shell exists here.
struct Hosted : Harness {
  Hosted() {
    auto nav = shell->nav.write();
    nav->hosted_origin = "https://crew.example/";
    nav->signed_in = true;
    lock_shell_state(*shell)->organisations = {Organisation{"Acme", "a@x", "acme"}};
  }
};

// A navigation as the engine asks about it, started by a click or by the page alone.
NavigationAsk clicked(std::string address) { return NavigationAsk{std::move(address), true, false}; }
NavigationAsk unclicked(std::string address) { return NavigationAsk{std::move(address), false, false}; }

const NavigationStep kGo = navigation_step::Go{};
// A stop that gives no reason. Where a reason is expected, the tests compare with a Stop that
// carries its text.
const NavigationStep kStop = navigation_step::Stop{};
const NavigationStep kAtResponse = navigation_step::AtResponse{};

TEST(HostedSignInPage, FirstRedirectHandsOffAndASecondOneIsARefusal) {
  Hosted h;
  LogCapture logs;
  EXPECT_EQ(on_navigation(h.shell, unclicked("https://crew.example/login")), kStop);
  // Checked before run(): the flag is raised by on_navigation itself and not by the work it leaves
  // for later. While it is up, another redirect to the sign-in page counts as a refusal.
  EXPECT_TRUE(h.shell->nav.read()->handoff_pending);
  h.run();  // attempt 0: a fresh web link (the tool is not ready here)
  EXPECT_EQ(on_navigation(h.shell, unclicked("https://crew.example/login/sso")), kStop);
  h.run();
  // Stored once, because the iterator from find and lines.end() must belong to the same container.
  const auto lines = logs.lines();
  EXPECT_NE(std::ranges::find(lines, "info: the web session expired; signing it in again"),
            lines.end());
  EXPECT_NE(
      std::ranges::find(lines, "warning: the hosted app refused a fresh handoff: signed out elsewhere"),
      lines.end());
  EXPECT_EQ(lock_shell_state(*h.shell)->current_notice->title, "Signed out elsewhere.");

  // A finished workspace page ends the hand-off.
  on_page_load(h.shell, "https://crew.example/workspace/p", LoadEvent::Finished);
  EXPECT_FALSE(h.shell->nav.read()->handoff_pending);
  EXPECT_EQ(lock_shell_state(*h.shell)->hosted_path, "/workspace/p");
  EXPECT_EQ(lock_shell_state(*h.shell)->main_space, MainSpace::HostedWorkspace);
}

TEST(HostedSignInPage, AnOrganisationThatIsNotSignedInGoesBackToTheWorkbench) {
  Hosted h;
  // No organisation in the list has this id, so there is nobody to hand a session over for, and
  // handoff_pending stays false although the navigation is stopped.
  lock_shell_state(*h.shell)->hosted_organisation = "gone";
  EXPECT_EQ(on_navigation(h.shell, unclicked("https://crew.example/login")), kStop);
  EXPECT_FALSE(h.shell->nav.read()->handoff_pending);
  // Signed out, the same address is just a web page for the browser.
  h.shell->nav.write()->signed_in = false;
  EXPECT_EQ(on_navigation(h.shell, clicked("https://crew.example/login")), kAtResponse);
  // The second field of the ask tells whether the page itself is loading, the third whether a
  // click or key started it. False as the answer means the address does not load in the window;
  // here it goes to the browser.
  EXPECT_FALSE(on_frame_load(h.shell, FrameLoadAsk{"https://crew.example/login", true, true}));
  EXPECT_EQ(h.windows->opened, std::vector<std::string>{"https://crew.example/login"});
}

TEST(MainNavigation, OnlyTheAllowedSchemesReachTheBrowser) {
  Harness h;
  h.with_local_service();
  EXPECT_EQ(on_navigation(h.shell, unclicked("http://127.0.0.1:4000/o/acme")), kGo);
  EXPECT_EQ(on_navigation(h.shell, unclicked("about:blank")), kGo);
  // Addresses for the desktop wait for the engine to tell which frame asked.
  EXPECT_EQ(on_navigation(h.shell, clicked("https://docs.example/a?secret=1")), kAtResponse);
  EXPECT_EQ(on_navigation(h.shell, clicked("mailto:help@example.com")), kAtResponse);
  EXPECT_FALSE(on_frame_load(h.shell, FrameLoadAsk{"https://docs.example/a?secret=1", true, true}));
  // Forgets the previous hand-over to the desktop, so that the next address is judged on its own
  // frame and click and not on what went out just before it.
  h.shell->nav.write()->last_desktop_handoff.reset();
  EXPECT_FALSE(on_frame_load(h.shell, FrameLoadAsk{"mailto:help@example.com", true, true}));
  // Capturing starts here, so the three lines counted below come from the ftp address, the file
  // address and the web address without a click.
  LogCapture logs;
  EXPECT_EQ(on_navigation(h.shell, clicked("ftp://files.example/secret/path")),
            NavigationStep{navigation_step::Stop{"a scheme the app does not open"}});
  EXPECT_FALSE(std::holds_alternative<navigation_step::Go>(
      on_navigation(h.shell, clicked("file:///etc/passwd"))));
  h.shell->nav.write()->last_desktop_handoff.reset();
  EXPECT_FALSE(on_frame_load(h.shell, FrameLoadAsk{"https://docs.example/secret", true, false}));
  EXPECT_EQ(h.windows->opened, (std::vector<std::string>{"https://docs.example/a?secret=1",
                                                          "mailto:help@example.com"}));
  const auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "warning: blocked ftp://files.example: a scheme the app does not open");
  EXPECT_EQ(lines[2], "warning: blocked https://docs.example: no click or key started it");
  for (const auto& line : lines) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

TEST(MainNavigation, AFrameInsideThePageNeitherRunsLinksNorReachesTheDesktop) {
  Harness h;
  h.with_local_service();
  // A frame may load an ordinary web page. App links, mail addresses and the app's own page are
  // refused there, the first two even after a click.
  EXPECT_TRUE(on_frame_load(h.shell, FrameLoadAsk{"https://video.example/embed", false, false}));
  EXPECT_FALSE(on_frame_load(h.shell, FrameLoadAsk{"tessellon://auth/logout", false, true}));
  EXPECT_FALSE(on_frame_load(h.shell, FrameLoadAsk{"mailto:a@x", false, true}));
  EXPECT_FALSE(
      on_frame_load(h.shell, FrameLoadAsk{"tessellon-app://localhost/index.html", false, false}));
  h.run();
  EXPECT_TRUE(h.windows->opened.empty());
  EXPECT_TRUE(lock_shell_state(*h.shell)->link_queue.empty());
  // The same link from the page itself runs (here it waits for boot).
  EXPECT_FALSE(on_frame_load(h.shell, FrameLoadAsk{"tessellon://auth/logout", true, false}));
  // An app link is answered with false even when it is followed, since it never loads as a page.
  // The queue is what tells this case from the refused one above.
  h.run();
  EXPECT_EQ(lock_shell_state(*h.shell)->link_queue.size(), 1u);
}

TEST(SettingsWindow, OpensWebLinksInTheBrowserAndDropsTheRest) {
  Harness h;
  EXPECT_EQ(on_shell_window_navigation(h.shell, clicked("tessellon-app://localhost/index.html#/settings")),
            kGo);
  // The web link and the app link both give a stop, so the answer does not tell them apart; opened
  // shows that only the web link went on to the browser.
  EXPECT_EQ(on_shell_window_navigation(h.shell, clicked("https://docs.example/")), kStop);
  EXPECT_EQ(on_shell_window_navigation(h.shell, clicked("tessellon://auth/login")), kStop);
  EXPECT_EQ(h.windows->opened, std::vector<std::string>{"https://docs.example/"});
}

TEST(NewWindow, AWorkbenchPageOpensInMain) {
  Harness h;
  h.with_local_service();
  on_new_window(h.shell, "http://127.0.0.1:4000/o/acme", true);
  on_new_window(h.shell, "about:blank", true);
  on_new_window(h.shell, "https://docs.example/", true);
  h.run();
  // The blank address shows up in neither list: it is not loaded in main and not sent to the
  // browser.
  EXPECT_EQ(h.windows->navigations, std::vector<std::string>{"http://127.0.0.1:4000/o/acme"});
  EXPECT_EQ(h.windows->opened, std::vector<std::string>{"https://docs.example/"});
}

// The request does not say which frame asked: an app link in a new window runs only on a click
// in the page itself.
TEST(NewWindow, AnAppLinkRunsOnlyOnAClickInThePage) {
  Harness h;
  LogCapture logs;
  on_new_window(h.shell, "tessellon://connections/manage", false);
  h.run();
  EXPECT_TRUE(lock_shell_state(*h.shell)->link_queue.empty());
  EXPECT_EQ(logs.lines().back(), "warning: blocked tessellon://connections: a new window that no "
                                 "click in the page started");
  on_new_window(h.shell, "tessellon://connections/manage", true);
  h.run();
  EXPECT_EQ(lock_shell_state(*h.shell)->link_queue.size(), 1u);
}

// Puts an asker into words that a table can compare. A User without in_page is "user"; with
// in_page set it is a click in the page, and gesture 5 gives "click with gesture 5". What is
// neither User nor App counts as the page.
std::string who_asked(const MainAsk& ask) {
  if (const auto* user = std::get_if<main_ask::User>(&ask)) {
    if (!user->in_page) return "user";
    return user->gesture ? "click with gesture " + std::to_string(*user->gesture)
                         : "click without its gesture";
  }
  return std::holds_alternative<main_ask::App>(ask) ? "app" : "page";
}

// Who asked goes with each load of `main` that follows: a page's new window carries the click and
// its gesture, or is the page's; a load through the entry page carries its asker to the route; a
// page's link that waited for boot keeps whoever asked.
TEST(WhoAsked, EachLoadOfMainCarriesWhoAskedForIt) {
  struct Case {
    const char* name;
    std::function<void(Harness&)> act;
    std::vector<std::string> asks;  // of each load of `main`, in order
  };
  // Builds a function that plays the whole way through: the load, the entry page's two events,
  // then the route. ask is captured by value, because the function runs after this call has
  // returned.
  const auto through_entry_page = [](MainAsk ask) {
    return [ask](Harness& h) {
      spawn_detached(h.io.get_executor(), load_workbench_via(h.shell, "/o/acme", h.healthy(), ask));
      h.run();
      on_page_load(h.shell, "http://127.0.0.1:4000/?workbench=local", LoadEvent::Committed);
      on_page_load(h.shell, "http://127.0.0.1:4000/?workbench=local", LoadEvent::Finished);
      h.run();
    };
  };
  // Loads through the entry page expect the asker twice, for the entry page and for the route. A
  // new window gives a single load.
  const Case cases[] = {
      {"a new window on a click",
       [](Harness& h) { on_new_window(h.shell, "http://127.0.0.1:4000/o/acme", true, 5); },
       {"click with gesture 5"}},
      {"a new window on a click that was spent or past",
       [](Harness& h) { on_new_window(h.shell, "http://127.0.0.1:4000/o/acme", true); },
       {"click without its gesture"}},
      {"a new window no click started",
       [](Harness& h) { on_new_window(h.shell, "http://127.0.0.1:4000/o/acme", false); },
       {"page"}},
      {"the user's load through the entry page", through_entry_page(main_ask::User{}),
       {"user", "user"}},
      {"a page's load through the entry page", through_entry_page(main_ask::Page{}),
       {"page", "page"}},
      {"the app's load through the entry page", through_entry_page(main_ask::App{}),
       {"app", "app"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.with_local_service();
    c.act(h);
    // Needed for the new-window rows, whose act does not run the context itself.
    h.run();
    std::vector<std::string> asks;
    for (const MainAsk& ask : h.windows->asks_now()) asks.push_back(who_asked(ask));
    EXPECT_EQ(asks, c.asks);
  }
  // A page's link before boot waits with the page as its asker.
  Harness h;
  // The boot phase is left alone here, unlike in act(), so the link is queued and its asker can be
  // read from the queue.
  spawn_detached(h.io.get_executor(),
                 run_link_action(app_link::Open{"/o/acme"}, h.shell, LinkSender::LocalPage,
                                 main_ask::Page{}));
  h.run();
  // A copy of the queue, so the lock is not held during the checks.
  const auto queued = lock_shell_state(*h.shell)->link_queue;
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(who_asked(queued.front()->ask), "page");
}

TEST(LinkGates, UpdateCheckOnlyFromThisMachinesWorkbenchOnceBootIsReady) {
  Harness h;
  LogCapture logs;
  // Does not go through act(), which would mark boot as ready. Even before boot this link is
  // turned down at once and not queued, so it cannot run later on.
  spawn_detached(h.io.get_executor(),
                 run_link_action(app_link::CheckUpdates{}, h.shell, LinkSender::LocalPage, main_ask::User{}));
  h.run();
  EXPECT_TRUE(lock_shell_state(*h.shell)->link_queue.empty());
  EXPECT_EQ(logs.lines().back(), "warning: ignored an update-check link outside the local workbench");
}

TEST(LinkGates, SignInFromADistantWorkbenchIsRefused) {
  Harness h;
  h.shell->nav.write()->distant_origin = "http://127.0.0.1:5000/";
  h.windows->address = "http://127.0.0.1:5000/o/acme";
  LogCapture logs;
  spawn_detached(h.io.get_executor(),
                 run_link_action(app_link::AuthLogin{}, h.shell, LinkSender::DistantPage,
                                 main_ask::User{}));
  h.run();
  // The link was refused and not put off: an entry here would be followed after boot.
  EXPECT_TRUE(lock_shell_state(*h.shell)->link_queue.empty());
  EXPECT_EQ(logs.lines().back(),
            "warning: ignored a sign-in or hosted-pages link from a distant workbench");
}

TEST(LinkGates, UpdateCheckFromTheDesktopIsRefusedEvenOnTheLocalWorkbench) {
  Harness h;
  h.with_local_service();
  h.windows->address = std::string(kLocal) + "o/acme";
  // The place is right and act() makes boot ready, so the sender is the one thing left that can
  // cause the refusal.
  lock_shell_state(*h.shell)->main_space = MainSpace::LocalWorkbench;
  LogCapture logs;
  h.act(app_link::CheckUpdates{}, LinkSender::DeepLink);
  EXPECT_EQ(logs.lines().back(), "warning: ignored an update-check link outside the local workbench");
  EXPECT_FALSE(lock_shell_state(*h.shell)->current_notice);
  // The same link from This machine's workbench page runs the check.
  h.act(app_link::CheckUpdates{}, LinkSender::LocalPage);
  EXPECT_TRUE(logs.contains("info: following CheckUpdates"));
}

TEST(LinkActions, SpaceSwitchesCountByTheirSenderAndNotWhenTheyWaitedForBoot) {
  struct Case {
    LinkSender sender;
    std::optional<std::string> via;
  };
  // Both kinds of page share the value "host_link". A deferred link has no value, which stands for
  // no event at all.
  const std::vector<Case> cases{{LinkSender::LocalPage, "host_link"},
                                {LinkSender::OtherPage, "host_link"},
                                {LinkSender::DeepLink, "deep_link"},
                                {LinkSender::Deferred, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.via.value_or("deferred"));
    Harness h;
    h.act(app_link::Open{"/o/acme"}, c.sender);
    const auto switched = h.events("app.space_switched");
    if (!c.via) {
      EXPECT_TRUE(switched.empty());
      continue;
    }
    // Guards switched[0] below. A failed ASSERT leaves the whole test, so the remaining rows do
    // not run after it.
    ASSERT_EQ(switched.size(), 1u);
    EXPECT_EQ(switched[0].properties.at("via"), telemetry::PropertyValue(*c.via));
  }
  // Already on This machine's workbench: no switch to count.
  Harness h;
  lock_shell_state(*h.shell)->main_space = MainSpace::LocalWorkbench;
  h.act(app_link::Open{"/o/acme"}, LinkSender::DeepLink);
  EXPECT_TRUE(h.events("app.space_switched").empty());
}

TEST(LinkActions, OnlyLinksFromTheDesktopCountAsClicksOnTheirButton) {
  struct Case {
    AppLink link;
    LinkSender sender;
    std::optional<std::string> cta;
  };
  // A sign-in link that waited for boot still counts as a click, while a deferred space switch is
  // not counted. Signing out has no button name even when it comes from the desktop.
  const std::vector<Case> cases{
      {app_link::AuthLogin{}, LinkSender::DeepLink, "sign_in"},
      {app_link::AuthLogin{}, LinkSender::Deferred, "sign_in"},
      {app_link::AuthLogin{}, LinkSender::LocalPage, std::nullopt},
      {app_link::Crew{}, LinkSender::DeepLink, "manage_on_web"},
      {app_link::Crew{}, LinkSender::LocalPage, std::nullopt},
      {app_link::AuthLogout{}, LinkSender::DeepLink, std::nullopt},
  };
  for (const auto& c : cases) {
    // The same link appears with several senders, so the trace needs the sender's number too.
    SCOPED_TRACE(describe(c.link) + " " + std::to_string(static_cast<int>(c.sender)));
    Harness h;
    h.act(c.link, c.sender);
    const auto clicked = h.events("cta.clicked");
    if (!c.cta) {
      EXPECT_TRUE(clicked.empty());
      continue;
    }
    ASSERT_EQ(clicked.size(), 1u);
    EXPECT_EQ(clicked[0].properties.at("cta"), telemetry::PropertyValue(*c.cta));
    EXPECT_EQ(clicked[0].properties.at("placement"),
              telemetry::PropertyValue(std::string("deep_link")));
  }
  // A sign-in link from a page is the page's own sign-in screen.
  Harness h;
  h.act(app_link::AuthLogin{}, LinkSender::LocalPage);
  const auto started = h.events("auth.sign_in_started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].properties.at("via"), telemetry::PropertyValue(std::string("sign_in_screen")));
}

TEST(LinkActions, ALocalDeepLinkLeavesTheOtherMachineAndAPageLinkDoesNot) {
  for (const auto sender : {LinkSender::DeepLink, LinkSender::DistantPage}) {
    SCOPED_TRACE(static_cast<int>(sender));
    Harness h;
    h.with_local_service();
    // The other machine is recorded in three places: the settings, the shell state and the
    // navigation state. A link from the desktop must clear them all, and one from the distant page
    // must leave them all as they are.
    change_settings(*h.shell, [](Settings& s) { s.last_connection = "box"; });
    {
      // The surrounding block releases this lock before act() takes it again.
      auto model = lock_shell_state(*h.shell);
      model->remote_connection =
          RemoteConnection{.connection_id = "box", .origin = "http://127.0.0.1:5000/"};
      model->main_space = MainSpace::DistantWorkbench;
    }
    h.shell->nav.write()->distant_origin = "http://127.0.0.1:5000/";
    h.act(app_link::Local{}, sender);
    const bool left = sender == LinkSender::DeepLink;
    EXPECT_EQ(lock_shell_state(*h.shell)->remote_connection.has_value(), !left);
    EXPECT_EQ(settings_snapshot(*h.shell).last_connection.has_value(), !left);
    EXPECT_EQ(h.shell->nav.read()->distant_origin.has_value(), !left);
    // A raised epoch makes workbench loads that are still waiting give way, so it must not change
    // when the connection is kept.
    EXPECT_EQ(lock_shell_state(*h.shell)->epoch, left ? 1u : 0u);
  }
}

TEST(LinkQueue, LinksBeforeBootWaitInArrivalOrderAsDeferred) {
  Harness h;
  handle_app_link(h.shell, "tessellon://open?path=/o/acme");
  // Brings the first link into the queue before the next one arrives, so the order checked below
  // is the order of arrival.
  h.run();
  handle_app_link(h.shell, "tessellon://auth/login?organization=acme");
  handle_app_link(h.shell, "tessellon://connections");  // never queued
  handle_app_link(h.shell, "https://example.com/");     // not a link
  h.run();
  auto model = lock_shell_state(*h.shell);
  ASSERT_EQ(model->link_queue.size(), 2u);
  EXPECT_EQ(model->link_queue[0]->link, AppLink{app_link::Open{"/o/acme"}});
  // The extra parentheses are for the macro: without them the comma inside the braces would split
  // the value into two arguments.
  EXPECT_EQ(model->link_queue[1]->link, (AppLink{app_link::AuthLogin{"acme", LoginScreen::None}}));
  EXPECT_EQ(model->link_queue[1]->sender, LinkSender::Deferred);
  EXPECT_GE(h.windows->presented, 2);
}

TEST(DeepLinkEvent, OnlyAnArrayOfTextsRunsLinks) {
  Harness h;
  on_deep_link_event(h.shell, R"({"url":"tessellon://local"})");
  // One entry that is not a text discards the whole array, including the valid link in front of
  // it.
  on_deep_link_event(h.shell, R"(["tessellon://local", 1])");
  h.run();
  EXPECT_TRUE(lock_shell_state(*h.shell)->link_queue.empty());
  // Spaces around the array are accepted, and both links are taken.
  on_deep_link_event(h.shell, R"( ["tessellon://local", "tessellon://auth/done"] )");
  h.run();
  EXPECT_EQ(lock_shell_state(*h.shell)->link_queue.size(), 2u);
}

TEST(SignOutTarget, Rules) {
  const std::vector<Organisation> two = {{"Acme", "a", "acme"}, {"Beta", "b", "beta"}};
  const std::vector<Organisation> one = {{"Acme", "a", "acme"}};
  using namespace sign_out_choice;
  // An organisation named in the request must be in the list: "nope" gives None, even though there
  // is only one it could have been.
  EXPECT_EQ(choose_sign_out_target(one, std::string("nope"), std::nullopt), SignOutChoice{None{}});
  // The second argument wins over the third: "beta" is chosen although "acme" is given as well.
  EXPECT_EQ(choose_sign_out_target(two, std::string("beta"), std::string("acme")),
            SignOutChoice{One{two[1]}});
  EXPECT_EQ(choose_sign_out_target(two, std::nullopt, std::string("acme")),
            SignOutChoice{One{two[0]}});
  // A third argument that matches nothing does not give None, unlike the second. With two
  // organisations left to pick from, the result is Several.
  EXPECT_EQ(choose_sign_out_target(two, std::nullopt, std::string("zeta")),
            SignOutChoice{Several{}});
  EXPECT_EQ(choose_sign_out_target(one, std::nullopt, std::nullopt), SignOutChoice{One{one[0]}});
  EXPECT_EQ(choose_sign_out_target({}, std::nullopt, std::nullopt), SignOutChoice{None{}});
}

}  // namespace
}  // namespace tessellon::shell
