// The bodies of the settings and agents commands: usage data through the tool, the two fixed
// links, the two-click stop of all agents, and showing an agent with the agent dock.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "app/awaited_call.hpp"
#include "main_loop_thread.hpp"
#include "shell/agents/agents_commands.hpp"
#include "shell/core/updates_view.hpp"
#include "shell/navigation/navigation_handlers.hpp"
#include "shell/navigation/navigation_host.hpp"
#include "shell/navigation/updates_peer.hpp"
#include "shell/settings/settings_commands.hpp"
#include "shell_test_support.hpp"
#include "test_support.hpp"
#include "recording_windows.hpp"

namespace tessellon::shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Both origins are seeded into the navigation state by the harness, so a test decides which
// workbench `main` shows by putting the recorded window's `address` under one or the other.
constexpr std::string_view kLocal = "http://127.0.0.1:4000";
constexpr std::string_view kDistant = "http://127.0.0.1:5000";

using FakeWindows = testing::RecordingWindows;

// A shell on top of recorded windows and a temporary folder. The members are initialised in
// declaration order before the constructor body runs, which is why the body can already use `dir`,
// `windows` and `usage`. `shell` stays last so that this reference to it is let go first, while
// the folder and the windows still exist.
struct Harness {
  // One executor fills both slots of the app handle. With a test's own `io_context`, work handed
  // to it waits until the test runs that context, so what is checked before then was done inside
  // the command call itself.
  explicit Harness(Executor ex) {
    ShellInit init{AppHandle{ex, ex, "1.2.4", windows},
                   std::make_unique<SettingsFile>(dir.path() / "settings.json"),
                   Settings{},
                   usage,
                   {"tessellon-app://localhost"},
                   std::nullopt};
    shell = Shell::create(std::move(init));
    // The init above names neither workbench origin, so both are written in once the shell exists.
    shell->nav.write()->local_origin = std::string(kLocal);
    shell->nav.write()->distant_origin = std::string(kDistant);
  }
  // Gives a copy taken under the recorder's lock, so a test can compare it at leisure while other
  // threads go on recording.
  std::vector<std::string> scripts() {
    std::lock_guard lock(windows->mu);
    return windows->scripts;
  }

  testing::TempDir dir;
  std::shared_ptr<FakeWindows> windows = [] {
    auto w = std::make_shared<FakeWindows>();
    // Tests place `main` themselves by assigning `address`; the dock tests rely on this to
    // separate asking for a page from having arrived there.
    w->follow_navigations = false;
    return w;
  }();
  // Shared with the shell, so a test sees the same queue and mode that the commands change.
  std::shared_ptr<telemetry::UsageTracker> usage = std::make_shared<telemetry::UsageTracker>(true);
  ShellRef shell;
};

// Recorded scripts carry the window's name in front, so an equal string proves both what was run
// and that it ran in `main`.
const std::string kDockScript = "main: " + std::string(kDockEventScript);

// The limit is 1.1.5 in semantic version order, where a pre-release sorts before its release:
// 1.1.5-rc.1 is refused and 1.1.5 passes. An absent version and text that does not parse, such as
// v1.0.0 with its leading letter, count as unknown and pass. Plain 0.0.0 passes too, but with a
// suffix it is refused like other old versions.
TEST(AgentDock, TheEventIsWithheldOnlyFromAKnownServiceOlderThan115) {
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {std::nullopt, true},    {"1.1.4", false},     {"1.1.5", true},        {"1.2.0", true},
      {"0.0.0", true},         {"0.0.0-dev", false}, {"0.0.0+build", false}, {"1.1.5-rc.1", false},
      {"not a version", true}, {"v1.0.0", true},     {"1.0.9", false},       {"2.0.0", true},
  };
  for (const auto& [version, allowed] : cases) {
    EXPECT_EQ(dock_event_allowed(version), allowed) << version.value_or("(none)");
  }
}

// Only the id and the context differ between the agents of these tests; the label and the start
// time are filler. A context of `std::nullopt` stands for an agent that reports none.
RunningAgent agent(std::string id, std::optional<std::string> context) {
  RunningAgent a;
  a.id = std::move(id);
  a.label = "Agent";
  a.started_at = "2026-12-14T10:00:00Z";
  a.context = std::move(context);
  return a;
}

// `main` is at /projects under the local origin and a1 has the context "local", so the dock can
// open without a page load: the window is presented, the event script runs once and nothing
// navigates. An id that is not running must return before any of this, leaving even the old error
// text alone.
TEST(AgentDock, ShownInPlaceWhenMainShowsTheAgentsContext) {
  asio::io_context io;
  Harness h(io.get_executor());
  h.windows->address = std::string(kLocal) + "/projects";
  // The guard is a temporary that ends with the statement. Keep it that way, or scope it in a
  // block, so that the lock is free again when the command takes it.
  lock_shell_state(*h.shell)->running_agents = {agent("a1", "local"), agent("a2", "org:acme")};
  lock_shell_state(*h.shell)->agents_error = "left over";

  show_agent_dock(h.shell, "gone");  // not running: nothing
  EXPECT_EQ(h.windows->presented, 0);
  EXPECT_EQ(lock_shell_state(*h.shell)->agents_error, "left over");

  show_agent_dock(h.shell, "a1");
  EXPECT_EQ(h.windows->presented, 1);
  EXPECT_EQ(h.scripts(), std::vector<std::string>{kDockScript});
  EXPECT_TRUE(h.windows->navigations.empty());
  EXPECT_FALSE(lock_shell_state(*h.shell)->agents_error) << "the agents window was closed";

  // The service predates the event: main comes forward, nothing is sent.
  lock_shell_state(*h.shell)->service_running_version = "1.1.4";
  show_agent_dock(h.shell, "a1");
  EXPECT_EQ(h.windows->presented, 2);
  // Still the one script from the earlier call, although the window was presented a second time.
  EXPECT_EQ(h.scripts().size(), 1u);
}

// `main` shows the other machine, so the event cannot be sent yet. The command leaves
// `agent_dock_pending` set, and the next finished load of the local workbench picks it up: one
// event at once, and one more from a timer on `io`.
TEST(AgentDock, ElsewhereTheWorkbenchLoadsAndTheEventFollowsTwiceAfterTheLoad) {
  asio::io_context io;
  Harness h(io.get_executor());
  h.windows->address = std::string(kDistant) + "/";
  lock_shell_state(*h.shell)->running_agents = {agent("a2", "org:acme")};

  show_agent_dock(h.shell, "a2");
  EXPECT_TRUE(h.scripts().empty());
  EXPECT_TRUE(lock_shell_state(*h.shell)->agent_dock_pending);

  // This machine's workbench finishes loading: the dock opens right away and a second later.
  h.windows->address = std::string(kLocal) + "/o/acme";
  // The window's address, the page kind and the loaded URL are changed together, as they would
  // agree after a real load.
  h.shell->nav.write()->main_page = PageKind::LocalWorkbench;
  on_page_load(h.shell, std::string(kLocal) + "/o/acme", LoadEvent::Finished);
  // The flag is spent by the load itself, before `io` has run the delayed event.
  EXPECT_FALSE(lock_shell_state(*h.shell)->agent_dock_pending);
  const auto started = std::chrono::steady_clock::now();
  // Returns as soon as no work is left, so the five seconds are a ceiling and the test normally
  // takes about one.
  io.run_for(5s);
  EXPECT_EQ(h.scripts(), (std::vector<std::string>{kDockScript, kDockScript}));
  // The clock was started after `on_page_load` returned, so a wait of one second begun in there
  // can measure a little short. The bound of 900 ms leaves room for that and still rules out two
  // events in a row.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 900ms);
}

// Version 1.0.0 is below the 1.1.5 limit, so the service's page would not know the event. The
// pending flag must stay clear here, or the load that follows would send it anyway.
TEST(AgentDock, AnOldServiceGoesToTheWorkbenchWithoutAPendingDock) {
  asio::io_context io;
  Harness h(io.get_executor());
  h.windows->address = "tessellon-app://localhost/index.html";
  {
    // The block ends the guard before the command below needs the lock.
    auto model = lock_shell_state(*h.shell);
    model->running_agents = {agent("a3", std::nullopt)};
    model->service_running_version = "1.0.0";
  }
  show_agent_dock(h.shell, "a3");
  EXPECT_FALSE(lock_shell_state(*h.shell)->agent_dock_pending);
  EXPECT_TRUE(h.scripts().empty());
}

// Walks the whole sequence: without a hold a click is ignored, the first click under a hold arms
// the confirmation, the second one starts the stop, and clicks after that are ignored while the
// stop is under way.
TEST(StopAgents, StopAllTakesTwoClicksAndNeedsAHoldAndRunningAgents) {
  asio::io_context io;
  Harness h(io.get_executor());
  // Copies the map out under a short lock, so that the comparisons below hold none.
  auto states = [&] { return lock_shell_state(*h.shell)->agent_states; };

  // No hold yet: nothing.
  lock_shell_state(*h.shell)->running_agents = {agent("a1", "local"), agent("a2", "local")};
  stop_all_agents(h.shell);
  EXPECT_FALSE(lock_shell_state(*h.shell)->confirming_all);

  {
    auto model = lock_shell_state(*h.shell);
    // Besides the hold, this plants the leftovers of a failed earlier stop: a state, an error text
    // and an unstopped id. The arming click has to pass over them, and the confirming click has to
    // clear them.
    model->agents_hold = agents_hold::Restart{"1.3.0"};
    model->agent_states = {{"a2", AgentState::Failed}};
    model->agents_error = "could not stop a2";
    model->unstopped_agent_ids = {"a2"};
  }
  stop_all_agents(h.shell);
  {
    auto model = lock_shell_state(*h.shell);
    // The first click only arms: no stop is marked as begun and no stop time is taken.
    EXPECT_TRUE(model->confirming_all);
    EXPECT_FALSE(model->stopping_all);
    EXPECT_FALSE(model->last_stop_at);
  }
  stop_all_agents(h.shell);
  {
    auto model = lock_shell_state(*h.shell);
    EXPECT_FALSE(model->confirming_all);
    EXPECT_TRUE(model->stopping_all);
    EXPECT_FALSE(model->agents_error);
    EXPECT_TRUE(model->unstopped_agent_ids.empty());
    EXPECT_TRUE(model->last_stop_at);
  }
  // Both running agents are marked, a1 from having no state at all and a2 over its earlier
  // `Failed`.
  const std::map<std::string, AgentState> stopping = {{"a1", AgentState::Stopping},
                                                      {"a2", AgentState::Stopping}};
  EXPECT_EQ(states(), stopping);

  // While all stop, more clicks and single stops change nothing.
  stop_all_agents(h.shell);
  stop_agent(h.shell, "a1");
  EXPECT_FALSE(lock_shell_state(*h.shell)->confirming_all);
  EXPECT_EQ(states(), stopping);
  {
    std::lock_guard lock(h.windows->mu);
    // Five commands ran in this test, but the pages were told twice, matching the arming click and
    // the confirming click. The ignored ones must not cause a refresh.
    EXPECT_EQ(std::count(h.windows->emitted.begin(), h.windows->emitted.end(), "agents"), 2);
  }
}

// Stopping a single agent needs neither a hold nor a second click, but the id has to match a
// running agent exactly. An unknown id must not leave an entry in `agent_states`.
TEST(StopAgents, StopAgentMarksOnlyARunningAgent) {
  asio::io_context io;
  Harness h(io.get_executor());
  lock_shell_state(*h.shell)->running_agents = {agent("a1", "local")};
  stop_agent(h.shell, "a");  // a prefix is no match
  EXPECT_TRUE(lock_shell_state(*h.shell)->agent_states.empty());
  stop_agent(h.shell, "a1");
  EXPECT_EQ(lock_shell_state(*h.shell)->agent_states.at("a1"), AgentState::Stopping);
  EXPECT_TRUE(lock_shell_state(*h.shell)->last_stop_at);
}

// Link names are matched exactly, including case, and a refusal carries the name back in its text.
// The refused calls open no page and queue no usage event, hence two pages and two events for four
// calls.
TEST(OpenLink, OpensTheTwoFixedPagesAndRefusesAnythingElse) {
  asio::io_context io;
  Harness h(io.get_executor());
  EXPECT_TRUE(open_link(*h.shell, "telemetry"));
  EXPECT_TRUE(open_link(*h.shell, "download"));
  EXPECT_EQ(open_link(*h.shell, "docs"), std::unexpected(std::string("unknown link docs")));
  EXPECT_EQ(open_link(*h.shell, "Download"), std::unexpected(std::string("unknown link Download")));
  EXPECT_EQ(h.windows->opened, (std::vector<std::string>{"https://tessellon.dev/docs/telemetry",
                                                         "https://tessellon.dev/download"}));
  const auto events = h.usage->queued_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "link.opened");
  // The event's value is not the link's name: opening "telemetry" is recorded as "docs", while
  // "docs" itself is refused as a name above.
  EXPECT_EQ(events[0].properties.at("link"), telemetry::PropertyValue(std::string("docs")));
  EXPECT_EQ(events[1].properties.at("link"), telemetry::PropertyValue(std::string("download")));
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class SetTelemetryTest : public testing::StandinFixture {};

// No tool has been stored in `cli`, so the command must give up before its first effect. The
// queued event, the undecided mode and the silent pages together show that nothing was half
// applied.
TEST_F(SetTelemetryTest, BeforeTheToolIsLocatedItFailsAndChangesNothing) {
  Harness h(rt_.executor());
  h.usage->record_usage_event(telemetry::DaemonRestarted{});
  auto done = testing::run_task(rt_, set_telemetry(h.shell, false));
  EXPECT_EQ(done, std::unexpected(std::string(kToolNotReady)));
  EXPECT_EQ(h.usage->mode(), telemetry::TrackingMode::Undecided);
  EXPECT_EQ(h.usage->queued_events().size(), 1u);
  EXPECT_TRUE(h.windows->emitted.empty());
}

// What an awaited command's task answers through: a stand-in for the page's reply that notes each
// answer and the thread it came on.
struct StandInReply {
  // Held through a shared pointer, so every copy of the reply notes into the same lists, and the
  // pointer's count tells how many copies are still alive.
  struct State {
    std::mutex mu;
    std::vector<std::string> answers;
    std::vector<std::thread::id> threads;
  };
  void resolve(const util::Json& value) const { note("resolve " + util::to_compact_json(value)); }
  void reject(std::string_view message) const { note("reject " + std::string(message)); }
  // Can be const because only the shared state changes, not the pointer to it. The answer and its
  // thread are added under one lock, so the two lists stay in step.
  void note(std::string answer) const {
    std::lock_guard lock(state->mu);
    state->answers.push_back(std::move(answer));
    state->threads.push_back(std::this_thread::get_id());
  }
  std::shared_ptr<State> state = std::make_shared<State>();
};

// The reply travels into the closure that answers it on the main thread: answered there once on
// either path, and released once (a reply destroyed twice corrupts its count, and the sanitizer
// build stops at the second release).
TEST_F(SetTelemetryTest, TheAwaitedCallIsAnsweredOnceOnTheMainThreadOnEitherPath) {
  scenario({{"telemetry enable --json", {{"stdout", {{"enabled", true}, {"source", "user"}}}}}});
  // Supplies the main thread the answers have to arrive on, while the calls themselves run on
  // `rt_`.
  testing::MainLoopThread main;
  Harness h(rt_.executor());
  StandInReply refused;
  // Made before the tool is stored, so this one takes the failing path; the second call takes the
  // other.
  testing::run_task(rt_, app::set_telemetry_call(h.shell, true, refused));
  *h.shell->cli.write() = tool();
  StandInReply answered;
  testing::run_task(rt_, app::set_telemetry_call(h.shell, true, answered));

  EXPECT_EQ(refused.state->answers, std::vector<std::string>{"reject " + std::string(kToolNotReady)});
  EXPECT_EQ(answered.state->answers, std::vector<std::string>{"resolve null"});
  for (const auto* reply : {&refused, &answered}) {
    // Comparing with a list of one checks the number of answers and their thread at once.
    EXPECT_EQ(reply->state->threads, std::vector<std::thread::id>{main.id()});
    // Only the local reply still holds the state, so the call and its closure have let go of their
    // copies.
    EXPECT_EQ(reply->state.use_count(), 1);
  }
}

TEST_F(SetTelemetryTest, TheModeAndTheSettingsPageFollowTheToolsAnswer) {
  scenario({{"telemetry disable --json", {{"stdout", {{"enabled", false}, {"source", "user"}}}}},
            {"telemetry enable --json", {{"stdout", {{"enabled", false}, {"source", "env"}}}}}});
  Harness h(rt_.executor());
  *h.shell->cli.write() = tool();
  cli::DesktopHello hello;
  // The cached hello starts out as enabled by default, so both fields have to change when the tool
  // answers.
  hello.telemetry = cli::TelemetrySummary{true, cli::TelemetrySource::Default};
  lock_shell_state(*h.shell)->cached_hello = hello;
  h.usage->record_usage_event(telemetry::DaemonRestarted{});

  // Off empties the queue; the page hears it.
  ASSERT_TRUE(testing::run_task(rt_, set_telemetry(h.shell, false)));
  EXPECT_EQ(h.usage->mode(), telemetry::TrackingMode::Off);
  EXPECT_TRUE(h.usage->queued_events().empty());
  EXPECT_EQ(lock_shell_state(*h.shell)->cached_hello->telemetry,
            (cli::TelemetrySummary{false, cli::TelemetrySource::User}));
  EXPECT_EQ(h.windows->emitted, std::vector<std::string>{"settings"});

  // Asked on, but the environment keeps it off: the tool's word counts.
  ASSERT_TRUE(testing::run_task(rt_, set_telemetry(h.shell, true)));
  EXPECT_EQ(h.usage->mode(), telemetry::TrackingMode::Off);
  EXPECT_EQ(lock_shell_state(*h.shell)->cached_hello->telemetry,
            (cli::TelemetrySummary{false, cli::TelemetrySource::Env}));
}

// The tool's refusal comes as an error object together with exit code 1. Its message must reach
// the caller, and the mode and the queue must stay as the earlier success left them.
TEST_F(SetTelemetryTest, OnDoesNotSendAtOnceAndAFailingToolChangesNothing) {
  scenario({{"telemetry enable --json", {{"stdout", {{"enabled", true}, {"source", "user"}}}}},
            {"telemetry disable --json",
             {{"stdout", R"({"error":{"code":"EACCES","message":"config is read-only"}})"
                         "\n"},
              {"exit", 1}}},
            {"desktop track", {{"stdout", {{"accepted", 1}, {"rejected", 0}}}}}});
  Harness h(rt_.executor());
  *h.shell->cli.write() = tool();
  h.usage->record_usage_event(telemetry::DaemonRestarted{});

  ASSERT_TRUE(testing::run_task(rt_, set_telemetry(h.shell, true)));
  EXPECT_EQ(h.usage->mode(), telemetry::TrackingMode::On);
  EXPECT_EQ(h.usage->queued_events().size(), 1u) << "the next periodic send takes them";
  EXPECT_FALSE(lock_shell_state(*h.shell)->cached_hello) << "no hello, nothing stored";

  auto failed = testing::run_task(rt_, set_telemetry(h.shell, false));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("config is read-only"), std::string::npos) << failed.error();
  EXPECT_EQ(h.usage->mode(), telemetry::TrackingMode::On);
  EXPECT_EQ(h.usage->queued_events().size(), 1u);
  // `desktop track` has a good answer in the scenario, so a send would go through without an
  // error; the tool's records are what rule it out.
  for (const auto& r : records()) EXPECT_NE(r["verb"], "desktop track");
}

class UpdateSettingsTest : public testing::StandinFixture {
 protected:
  // The `desktop open-with` runs, waiting up to 10 s for `count` of them.
  std::vector<json> open_with_runs(std::size_t count) {
    std::vector<json> runs;
    for (int i = 0; i < 500; ++i) {
      // `records()` gives the whole history each time, so the list is rebuilt on every pass
      // instead of added to.
      runs.clear();
      for (const auto& r : records()) {
        if (r["verb"] == "desktop open-with") runs.push_back(r);
      }
      if (runs.size() >= count) break;
      std::this_thread::sleep_for(20ms);
    }
    // After 500 passes of 20 ms the list comes back even if it is too short, so callers have to
    // check its size before indexing.
    return runs;
  }
};

TEST_F(UpdateSettingsTest, AnEmptyPatchStillSavesAndRepublishes) {
  scenario({{"*", json::object()}});
  Harness h(rt_.executor());
  *h.shell->cli.write() = tool();
  update_settings(h.shell, SettingsPatch{});
  // Saved on the blocking pool, soon after.
  EXPECT_TRUE(testing::eventually([&] { return std::filesystem::exists(h.shell->settings_path); }));
  EXPECT_EQ(h.windows->emitted, std::vector<std::string>{"settings"});
  // No preference carried, none handed over; automatic downloads were not turned on either.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(records().empty());
}

TEST_F(UpdateSettingsTest, TheOpenWithPreferenceReachesTheToolEvenWhenUnchanged) {
  scenario({{"desktop open-with", json::object()}});
  Harness h(rt_.executor());
  *h.shell->cli.write() = tool();
  const std::vector<std::pair<UiOpen, std::string>> cases = {
      {UiOpen::Auto, "auto"}, {UiOpen::Desktop, "app"}, {UiOpen::Browser, "browser"}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SettingsPatch patch;
    patch.ui_open = cases[i].first;
    update_settings(h.shell, patch);  // the first one equals the stored value
    // Waiting for each run before the next change keeps the changes from being merged, so three
    // choices give three runs.
    const auto runs = open_with_runs(i + 1);
    ASSERT_EQ(runs.size(), i + 1);
    EXPECT_EQ(runs[i]["args"],
              json::array({"desktop", "open-with", cases[i].second, "--json"}));
  }
  EXPECT_EQ(settings_snapshot(*h.shell).ui_open, UiOpen::Browser);
}

// The 300 ms delay keeps the first run busy while the later choices arrive. A waiting choice is
// replaced by a newer one, so the tool sees at most two runs, for example "app" and then "auto",
// with "browser" skipped. If the first run starts late, "auto" alone is fine too.
TEST_F(UpdateSettingsTest, QuickChangesReachTheToolOneAtATimeAndTheLatestWins) {
  scenario({{"desktop open-with", {{"delay_ms", 300}}}});
  Harness h(rt_.executor());
  *h.shell->cli.write() = tool();
  for (UiOpen value : {UiOpen::Desktop, UiOpen::Browser, UiOpen::Auto}) {
    SettingsPatch patch;
    patch.ui_open = value;
    update_settings(h.shell, patch);
  }
  // The result is not used: on a timeout the checks further down fail and say why.
  testing::eventually([&] {
    const auto runs = open_with_runs(1);
    return !runs.empty() && runs.back()["args"][2] == "auto";
  });
  // Nothing runs after the latest choice reached the tool.
  std::this_thread::sleep_for(700ms);
  const auto runs = open_with_runs(1);
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs.back()["args"][2], "auto");
  EXPECT_LE(runs.size(), 2u);
}

// Calls the hand-over task directly, once without a tool and once with one that refuses. Both
// failures end as a warning, not as an error to the caller. The task does not store the preference
// either, so the setting is still `Auto` at the end.
TEST_F(UpdateSettingsTest, AFailedHandOverIsOnlyLogged) {
  scenario({{"desktop open-with",
             {{"stdout", R"({"error":{"code":"EACCES","message":"config is read-only"}})"
                         "\n"},
              {"exit", 1}}}});
  testing::LogCapture log;
  Harness h(rt_.executor());
  testing::run_task(rt_, hand_ui_preference_task(h.shell, UiOpen::Desktop));
  *h.shell->cli.write() = tool();
  testing::run_task(rt_, hand_ui_preference_task(h.shell, UiOpen::Desktop));
  const auto lines = log.lines();
  const std::string prefix = "warning: could not hand the `tessellon ui` preference to the CLI: ";
  EXPECT_TRUE(std::count(lines.begin(), lines.end(), prefix + std::string(kToolNotReady)) == 1)
      << ::testing::PrintToString(lines);
  // Matched by its start and the tool's message, which leaves the wording around that message
  // free.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.starts_with(prefix) && l.find("config is read-only") != std::string::npos;
  })) << ::testing::PrintToString(lines);
  EXPECT_EQ(settings_snapshot(*h.shell).ui_open, UiOpen::Auto);
}

// The same missing updater shows in three ways: an automatic check returns its status silently, a
// check by the user also puts up a notice with a download link, and updating the app turns the
// main view into an update page with the reason on it.
TEST(UpdatesWithoutAnUpdater, ChecksSayNotConfiguredAndUpdateTheAppSaysWhy) {
  Runtime rt(2);
  Harness h(rt.executor());
  // Builds the view afresh on each call, so the later uses see the state after the checks.
  const auto not_configured = [&] {
    return std::holds_alternative<updates_view_status::NotConfigured>(
        build_updates_view(*h.shell).status);
  };
  // From the start: nothing claims a check that never ran.
  EXPECT_TRUE(not_configured());
  EXPECT_FALSE(build_updates_view(*h.shell).working);

  // An automatic check says nothing; a user's check tells where new versions are.
  const UpdateStatus automatic =
      testing::run_task(rt, run_update_check(h.shell, UpdateCheckMode::Automatic));
  EXPECT_TRUE(std::holds_alternative<update_status::NotConfigured>(automatic));
  EXPECT_FALSE(lock_shell_state(*h.shell)->current_notice);
  testing::run_task(rt, run_update_check(h.shell, UpdateCheckMode::Check));
  const auto notice = lock_shell_state(*h.shell)->current_notice;
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->title, "Updates unavailable");
  EXPECT_EQ(notice->body,
            "This build can\u2019t update itself. Get new versions from tessellon.dev/download.");
  EXPECT_EQ(notice->link, (NoticeLink{"Open downloads",
                                      notice_action::OpenUrl{"https://tessellon.dev/download"}}));
  EXPECT_TRUE(not_configured());
  EXPECT_FALSE(build_updates_view(*h.shell).working);

  testing::run_task(rt, update_app(h.shell));
  EXPECT_EQ(lock_shell_state(*h.shell)->main_view,
            View(view::UpdateRequired{
                .variant = view::UpdateRequired::Variant::App,
                .working = false,
                .error = "This build can\u2019t update itself. Download the latest from "
                         "tessellon.dev."}));
}

}  // namespace
}  // namespace tessellon::shell
