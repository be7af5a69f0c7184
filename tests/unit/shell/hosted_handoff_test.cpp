// The web-session hand-off against the stand-in tool: a fresh web link on the first sign-in page,
// a refusal on the second, and the way back when the organisation is no longer signed in.
#include "shell/navigation/hosted_handoff.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <mutex>
#include <thread>

#include "shell/navigation/navigation_host.hpp"
#include "shell_test_support.hpp"
#include "recording_windows.hpp"

namespace tessellon::shell {
namespace {

using nlohmann::json;
using testing::run_task;

// The origin that the hand-off must accept links for. It has the same scheme, host and default
// port as the good links below, so a link that differs in one of these counts as off the hosted
// app.
constexpr std::string_view kHosted = "https://crew.example/";

using testing::RecordingWindows;

// Starts each test from the same point: `main` shows the hosted workspace of Beta at a remembered
// path, and the window's address is the sign-in page. A test scripts the tool with `scenario`,
// runs the hand-off, then reads the recorded tool runs, the recorded windows and the shell state.
class HandoffTest : public testing::StandinFixture {
 protected:
  // The base fixture goes first, because the settings path and the tool used here come from it.
  // Each lock is held for its own short stretch: the navigation block closes before the shell
  // state is locked.
  void SetUp() override {
    StandinFixture::SetUp();
    ShellInit init{AppHandle{rt_.executor(), rt_.blocking_executor(), "1.2.4", windows_},
                   std::make_unique<SettingsFile>(dir_.path() / "config" / "settings.json"),
                   Settings{},
                   usage_,
                   {"tessellon-app://localhost"},
                   std::nullopt};
    shell_ = Shell::create(std::move(init));
    *shell_->cli.write() = tool();
    {
      auto nav = shell_->nav.write();
      nav->hosted_origin = std::string(kHosted);
      nav->signed_in = true;
    }
    auto model = lock_shell_state(*shell_);
    // The third field is the key that `hosted_organisation` is matched against, and the first is
    // the name the notices show. So "beta" gives "Beta" in the texts below.
    model->organisations = {Organisation{"Acme", "a@x", "acme"},
                            Organisation{"Beta", "b@x", "beta"}};
    model->main_space = MainSpace::HostedWorkspace;
    model->hosted_organisation = "beta";
    // The query is part of the remembered place and has to reach the tool unchanged as the
    // `--next` value.
    model->hosted_path = "/workspace/board?view=week";
  }
  // A scripted service is a real process that outlives the tool run, so it is ended here by the
  // pid in its state file. Tests that start no service leave the file empty or absent, and nothing
  // is killed. The pid is read before the base fixture is torn down.
  void TearDown() override {
    auto text = testing::read_file(state_path());
    if (!text.empty()) ::kill(json::parse(text).at("pid").get<pid_t>(), SIGTERM);
    StandinFixture::TearDown();
  }

  std::string state_path() const { return (dir_ / "service.json").string(); }
  // Scripts a successful answer of the tool: a JSON object on stdout with the link and its expiry.
  json web_link(std::string url) const {
    return {{"stdout", {{"url", std::move(url)}, {"expiresAt", "2026-12-14T18:00:00Z"}}}};
  }
  // Makes the scripted run leave a service behind that writes its pid and port to `state_path()`.
  // `TearDown` and `entry_page` both depend on that file. The lifetime of 30 s bounds the process
  // even if a test never gets to its teardown.
  json start_service() const {
    return {{"start_service", {{"state", state_path()}, {"lifetime_ms", 30000}}}};
  }
  std::vector<std::vector<std::string>> tool_runs() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& r : records()) out.push_back(r.at("args").get<std::vector<std::string>>());
    return out;
  }
  // The type is checked first because a record may hold a verb that is not a string, and `get`
  // would throw on it.
  bool ran(std::string_view verb) const {
    for (const auto& r : records()) {
      if (r.at("verb").is_string() && r.at("verb").get<std::string>() == verb) return true;
    }
    return false;
  }
  // Takes the state lock itself, so the tests call it before they take a guard of their own.
  std::optional<std::string> notice() {
    auto model = lock_shell_state(*shell_);
    if (!model->current_notice) return std::nullopt;
    return model->current_notice->title;
  }
  // The local workbench's entry page on the stand-in service, as the tool reported it.
  std::string entry_page() const {
    // Usable only after the hand-off has started the service: without a state file the parse
    // throws, which fails the test. The port differs from run to run, so the address can't be a
    // constant.
    const int port = json::parse(testing::read_file(state_path())).at("port").get<int>();
    return "http://127.0.0.1:" + std::to_string(port) + "/?workbench=local";
  }

  // Built as a member initialiser, so it exists by the time `SetUp` passes it to the shell. The
  // tests keep this pointer to see what the shell did with its windows.
  std::shared_ptr<RecordingWindows> windows_ = [] {
    auto w = std::make_shared<RecordingWindows>();
    w->address = "https://crew.example/login";
    return w;
  }();
  std::shared_ptr<telemetry::UsageTracker> usage_ = std::make_shared<telemetry::UsageTracker>(true);
  ShellRef shell_;
};

// The second argument, 0 here, says how far the hand-off has got: with 0 it asks the tool for a
// link, while the tests that pass 1 and 2 expect no such run.
TEST_F(HandoffTest, FirstSignInPageAsksForAFreshWebLinkForTheRememberedPlace) {
  scenario({{"desktop web-link", web_link("https://crew.example/cli/handoff?token=t1")}});
  testing::LogCapture logs;
  run_task(rt_, web_session_handoff(shell_, 0));

  // Compares the whole list of runs, so a second run or an extra argument fails as well. An
  // ASSERT, because the later checks mean little if the wrong link was asked for.
  ASSERT_EQ(tool_runs(), (std::vector<std::vector<std::string>>{
                             {"desktop", "web-link", "--next", "/workspace/board?view=week",
                              "--organization", "beta", "--json"}}));
  EXPECT_EQ(windows_->navigations_now(),
            std::vector<std::string>{"https://crew.example/cli/handoff?token=t1"});
  // The link has to load in `main`; a page opened in the browser would sign in the wrong session.
  EXPECT_TRUE(windows_->opened_now().empty());
  auto model = lock_shell_state(*shell_);
  // Signing in again is not a move: the space, the organisation and the path stay as they were,
  // and the user sees no notice.
  EXPECT_EQ(model->main_space, MainSpace::HostedWorkspace);
  EXPECT_EQ(model->hosted_organisation, "beta");
  EXPECT_EQ(model->hosted_path, "/workspace/board?view=week");
  EXPECT_FALSE(model->current_notice);
  const auto lines = logs.lines();
  EXPECT_NE(std::ranges::find(lines, "info: the web session expired; signing it in again"),
            lines.end());
}

TEST_F(HandoffTest, FirstSignInPageWithoutARememberedPlaceUsesTheWorkspace) {
  scenario({{"desktop web-link", web_link("https://crew.example/cli/handoff?token=t2")}});
  {
    // The guard lives in its own block so that the lock is free again before the hand-off, which
    // works on the same state, runs on another thread.
    auto model = lock_shell_state(*shell_);
    // With no remembered organisation the hand-off falls back to one that is signed in. Acme is
    // the only one left, so the expected choice is unambiguous.
    model->organisations = {Organisation{"Acme", "a@x", "acme"}};
    model->hosted_organisation.reset();
    model->hosted_path.reset();
  }
  run_task(rt_, web_session_handoff(shell_, 0));
  ASSERT_EQ(tool_runs(),
            (std::vector<std::vector<std::string>>{{"desktop", "web-link", "--next", "/workspace",
                                                    "--organization", "acme", "--json"}}));
  // The fallback is also written back, so the shell knows whose pages `main` now shows.
  EXPECT_EQ(lock_shell_state(*shell_)->hosted_organisation, "acme");
}

// The tool can take its time: what the user asked of `main` meanwhile (here This machine's
// workbench, which counts its request as it starts) is not replaced by the late hosted page.
TEST_F(HandoffTest, ALateWebLinkGivesWayToANewerRequest) {
  const auto gate = dir_.path() / "answer";
  const json answer = {{"url", "https://crew.example/cli/handoff?token=late"},
                       {"expiresAt", "2026-12-14T18:00:00Z"}};
  scenario({{"desktop web-link",
             {{"lines", json::array({{{"text", answer}, {"after_file", gate.string()}}})}}}});
  // Spawned rather than run to its end, since the test thread has to change the state in the
  // middle of it.
  JoinHandle opening = spawn(rt_.executor(), web_session_handoff(shell_, 0));
  // Waits until the tool run is on record. Without this the request below could come before the
  // hand-off had begun, and would then not be the newer one.
  ASSERT_TRUE(testing::eventually([&] { return ran("desktop web-link"); }));
  {
    // The request is counted and the space changed under one lock, so the hand-off can't see one
    // without the other.
    auto model = lock_shell_state(*shell_);
    note_user_request(model->main_requests);
    model->main_space = MainSpace::LocalWorkbench;
  }
  // An empty file is enough: its existence releases the answer, not its content.
  testing::write_file(gate, "");
  run_task(rt_, opening.join());
  EXPECT_TRUE(windows_->navigations_now().empty());
  EXPECT_EQ(lock_shell_state(*shell_)->main_space, MainSpace::LocalWorkbench);
}

// A request the user makes between the link's last check and its load still wins: the check is
// made again where the load starts.
TEST_F(HandoffTest, AUserRequestBetweenTheLinksCheckAndItsLoadWins) {
  scenario({{"desktop web-link", web_link("https://crew.example/cli/handoff?token=t2")}});
  // Runs in the gap after the link has been accepted and before the window loads it. A single
  // check made when the tool answers would miss a request that arrives here.
  windows_->before_next_load = [this] {
    note_user_request(lock_shell_state(*shell_)->main_requests);
  };
  testing::LogCapture logs;
  run_task(rt_, web_session_handoff(shell_, 0));
  // The log line below shows that the load was given up for the newer request, and not for some
  // other failure that would also leave this list empty.
  EXPECT_TRUE(windows_->navigations_now().empty());
  EXPECT_TRUE(logs.contains("info: not opening the hosted pages: a newer request for main came"));
}

// The tool's answer decides nothing by itself: only an address on the hosted app is opened, and
// never in the browser.
TEST_F(HandoffTest, AWebLinkOffTheHostedAppIsNotOpened) {
  // The addresses differ from the hosted origin in one way each: a longer host that merely begins
  // with the right one, plain http, another port, another scheme, and text that is no address. A
  // comparison by text prefix would let the first one through.
  struct Case {
    const char* url;
  };
  for (const Case c :
       {Case{"https://crew.example.evil.test/cli/handoff"}, Case{"http://crew.example/cli/handoff"},
        Case{"https://crew.example:8443/cli/handoff"}, Case{"tessellon://local"},
        Case{"not an address"}}) {
    SCOPED_TRACE(c.url);
    scenario({{"desktop web-link", web_link(c.url)}});
    // Clears the notice of the case before, which has the same text and would otherwise satisfy
    // the check below even if this case showed none.
    lock_shell_state(*shell_)->current_notice.reset();
    testing::LogCapture logs;
    run_task(rt_, web_session_handoff(shell_, 0));
    EXPECT_TRUE(windows_->navigations_now().empty());
    EXPECT_TRUE(windows_->opened_now().empty());
    // The tool did answer, so the text says nothing about the connection, unlike the notice after
    // a failed run.
    EXPECT_EQ(notice(), "Couldn’t open Beta on the web.");
    const auto lines = logs.lines();
    EXPECT_NE(std::ranges::find(
                  lines, "error: the web link does not point at the hosted app; not opening it"),
              lines.end());
  }
}

TEST_F(HandoffTest, AFailedWebLinkRunTellsTheUserToCheckTheConnection) {
  // The run fails in two ways at once, with an error object on stdout and exit code 1, so it
  // yields no link to open.
  scenario({{"desktop web-link",
             {{"stdout", R"({"error":{"code":"NETWORK","message":"offline"}})"}, {"exit", 1}}}});
  testing::LogCapture logs;
  run_task(rt_, web_session_handoff(shell_, 0));
  EXPECT_TRUE(windows_->navigations_now().empty());
  EXPECT_EQ(notice(), "Couldn’t open Beta on the web. Check your connection and try again.");
  bool logged = false;
  for (const auto& line : logs.lines()) {
    // Just the beginning is compared, because the rest of the line carries the details of the
    // error.
    logged = logged || line.starts_with("warning: could not open the hosted pages: ");
  }
  EXPECT_TRUE(logged);
}

TEST_F(HandoffTest, ASecondSignInPageReturnsToTheOrganisationsWorkbench) {
  // The link is scripted although it must not be asked for: a mistaken request would then succeed
  // and be caught by the `ran` check, not hidden behind a tool failure.
  scenario({{"desktop web-link", web_link("https://crew.example/cli/handoff?token=t3")},
            {"daemon start", start_service()}});
  testing::LogCapture logs;
  run_task(rt_, web_session_handoff(shell_, 1));

  EXPECT_FALSE(ran("desktop web-link"));
  EXPECT_EQ(notice(), "Signed out of Beta elsewhere.");
  ASSERT_EQ(windows_->navigations_now(), std::vector<std::string>{entry_page()});
  auto model = lock_shell_state(*shell_);
  EXPECT_EQ(model->main_space, MainSpace::LocalWorkbench);
  // The route is built from the organisation's key, "/o/" and "beta", so the local workbench opens
  // on the same organisation the user was looking at.
  EXPECT_EQ(model->pending_local_route, "/o/beta");
  const auto lines = logs.lines();
  EXPECT_NE(std::ranges::find(
                lines, "warning: the hosted app refused a fresh handoff: signed out elsewhere"),
            lines.end());
}

TEST_F(HandoffTest, ASecondSignInPageForAnOrganisationNoLongerKnownNamesNone) {
  scenario({{"daemon start", start_service()}});
  // No entry in `organisations` has this key, so there is no name to put in the notice. The route
  // doesn't need a name and still uses the key.
  lock_shell_state(*shell_)->hosted_organisation = "gone";
  run_task(rt_, web_session_handoff(shell_, 1));
  EXPECT_EQ(notice(), "Signed out elsewhere.");
  EXPECT_EQ(windows_->navigations_now(), std::vector<std::string>{entry_page()});
  EXPECT_EQ(lock_shell_state(*shell_)->pending_local_route, "/o/gone");
}

// Differs from the test before in the argument, 2 instead of 1, and in the remembered workbench
// path. The same unknown organisation now gives no notice.
TEST_F(HandoffTest, NoMatchingSignInGoesBackToTheWorkbenchQuietly) {
  scenario({{"desktop web-link", web_link("https://crew.example/cli/handoff?token=t4")},
            {"daemon start", start_service()}});
  {
    auto model = lock_shell_state(*shell_);
    model->hosted_organisation = "gone";
    // The remembered path wins over one made from the hosted organisation: the pending route is
    // "/o/acme/projects" and not "/o/gone".
    model->local_workbench_path = "/o/acme/projects";
  }
  run_task(rt_, web_session_handoff(shell_, 2));

  EXPECT_FALSE(ran("desktop web-link"));
  EXPECT_FALSE(notice());
  EXPECT_EQ(windows_->navigations_now(), std::vector<std::string>{entry_page()});
  auto model = lock_shell_state(*shell_);
  EXPECT_EQ(model->main_space, MainSpace::LocalWorkbench);
  EXPECT_EQ(model->pending_local_route, "/o/acme/projects");
  // Nobody chose to switch: no switch is recorded.
  for (const auto& event : usage_->queued_events()) EXPECT_NE(event.name, "app.space_switched");
}

}  // namespace
}  // namespace tessellon::shell
