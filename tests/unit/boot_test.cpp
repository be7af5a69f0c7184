// Boot and the local service against the stand-in tool and its stand-in service.
#include "shell/boot.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

#include "shell/local_service.hpp"
#include "shell/page_state.hpp"
#include "shell_test_support.hpp"

namespace tessellon::shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::run_task;


json hello(json protocol = {{"current", 1}, {"supports", {1}}}) {
  return json{{"protocol", protocol},
              {"cli",
               {{"version", "1.4.0"},
                {"installMethod", "native"},
                {"releaseChannel", "stable"},
                {"executable", "/x/tessellon"},
                {"node", "20.0.0"},
                {"platform", "linux-x64"}}},
              {"paths", {{"home", "/x"}, {"logs", "/x/logs"}}},
              {"daemon", {{"running", false}}},
              {"account", {{"signedIn", false}}},
              {"endpoints",
               {{"appUrl", "https://app.example.com/x"},
                {"apiUrl", "https://api.example.com"},
                {"workspaceUrl", "https://ws.example.com"}}},
              {"preferences", json::object()},
              {"telemetry", {{"enabled", true}, {"source", "user"}}}};
}

// Each test describes the tool's answers with scenario(), builds the shell with make_shell() and
// then drives it with run_task(). The pages and usage events that boot produces are read back
// through objects the fixture shares with the shell.
class BootTest : public testing::StandinFixture {
 protected:
  // The override has to be in the environment before run_boot looks for a tool. Tests of the other
  // lookup paths take it away again before they build the shell.
  void SetUp() override {
    StandinFixture::SetUp();
    overridden_.emplace("TESSELLON_DESKTOP_CLI", std::string(TESSELLON_STANDIN_TOOL));
  }
  void TearDown() override {
    // The service is a separate process, so its pid is taken from the state file while that file
    // can still be read, before the base teardown. Tests that never started one get nullopt and
    // send no signal.
    if (auto state = service_state()) ::kill(state->at("pid").get<pid_t>(), SIGTERM);
    overridden_.reset();
    StandinFixture::TearDown();
  }

  // first_run_done decides whether boot records first-run steps: with true the list stays empty.
  // The path choice is preset to Skip, which is why a full first run reports "path_setup skipped".
  // Environment changes and the scenario must be in place before the boot that follows.
  void make_shell(bool first_run_done) {
    Settings settings;
    settings.first_run_done = first_run_done;
    settings.path_setup_choice = PathSetupChoice::Skip;
    auto file = std::make_unique<SettingsFile>(dir_.path() / "config" / "settings.json");
    ShellInit init{AppHandle{rt_.executor(), rt_.blocking_executor(), "1.2.4", pages_},
                   std::move(file),
                   std::move(settings),
                   usage_,
                   {"tessellon-app://localhost"},
                   std::nullopt};
    shell_ = Shell::create(std::move(init));
  }

  std::string state_path() const { return (dir_ / "service.json").string(); }
  // Gives nullopt while there is no text, so only callers that know a service has started may
  // dereference it. The file is read again on each call, which lets a polling loop notice a new
  // port.
  std::optional<json> service_state() const {
    auto text = testing::read_file(state_path());
    if (text.empty()) return std::nullopt;
    return json::parse(text);
  }
  json start_service() const {
    return {{"start_service", {{"state", state_path()}, {"lifetime_ms", 30000}}}};
  }
  json hello_answer(json h = hello()) const { return {{"stdout", h}}; }

  // Returns a copy, so the caller can inspect the view after the lock taken in this expression is
  // gone.
  View main_view() { return lock_shell_state(*shell_)->main_view; }

  // Flattens the queued events into "step result" strings such as "cli_install failed", in queue
  // order, so one vector comparison checks names, results, order and the absence of extra steps. A
  // step event lacking either property, or holding something other than a string there, throws.
  std::vector<std::string> first_run_steps() {
    std::vector<std::string> out;
    for (const auto& event : usage_->queued_events()) {
      if (event.name != "app.first_run_step") continue;
      const auto& p = event.properties;
      out.push_back(std::get<std::string>(p.at("step")) + " " +
                    std::get<std::string>(p.at("result")));
    }
    return out;
  }

  // Optional so that a test can end the override early with reset() instead of keeping it until
  // teardown.
  std::optional<testing::ScopedEnv> overridden_;
  std::shared_ptr<testing::FakePageSink> pages_ = std::make_shared<testing::FakePageSink>();
  std::shared_ptr<telemetry::UsageTracker> usage_ = std::make_shared<telemetry::UsageTracker>(true);
  ShellRef shell_;
};

TEST_F(BootTest, OverrideReachesReadyAndAdoptsTheService) {
  scenario({{"desktop hello", hello_answer()},
            {"daemon start", start_service()},
            {"desktop register", {{"stdout", "{}"}}}});
  make_shell(true);
  // Capturing has to begin before boot runs, because the version line checked below is logged
  // during it.
  testing::LogCapture logs;
  run_task(rt_, run_boot(shell_));

  {
    // Held only for this block, which closes before the checks below lock the state again.
    auto model = lock_shell_state(*shell_);
    EXPECT_EQ(model->boot_phase, BootPhase::Ready);
    ASSERT_TRUE(model->local_service_origin);
    EXPECT_EQ(*model->local_service_origin,
              "http://127.0.0.1:" + std::to_string(service_state()->at("port").get<int>()) + "/");
    // 1.0.0 is the service's own version. The tool reported 1.4.0 in hello(), so mixing up the two
    // would fail here.
    EXPECT_EQ(model->service_running_version, "1.0.0");
    ASSERT_TRUE(model->cached_hello);
  }
  // The navigation rules hold the local origin separately from the shell state, and the two must
  // agree once boot is done.
  EXPECT_EQ(shell_->nav.read()->local_origin, lock_shell_state(*shell_)->local_service_origin);
  EXPECT_EQ(shell_->nav.read()->hosted_origin, "https://app.example.com/");
  EXPECT_EQ(cli_tool(*shell_)->program, TESSELLON_STANDIN_TOOL);
  // Not a first run: no first-run steps at all.
  EXPECT_TRUE(first_run_steps().empty());
  const auto lines = logs.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "info: tessellon 1.4.0 (Native, protocol 1)"),
            lines.end());
  // A second attempt after ready does nothing.
  const auto sent = pages_->sent().size();
  run_task(rt_, run_boot(shell_));
  EXPECT_EQ(pages_->sent().size(), sent);
}

TEST_F(BootTest, OverrideThatDoesNotAnswerFailsTheFirstStep) {
  // Exit code 3 makes the run a failure, so boot stops at the first step and never asks for a
  // service.
  scenario({{"desktop hello", {{"stderr", "boom\n"}, {"exit", 3}}}});
  make_shell(true);
  run_task(rt_, run_boot(shell_));
  EXPECT_EQ(lock_shell_state(*shell_)->boot_phase, BootPhase::Failed);
  auto* starting = std::get_if<view::Starting>(&lock_shell_state(*shell_)->main_view);
  ASSERT_NE(starting, nullptr);
  ASSERT_TRUE(starting->error);
  // Only the beginning is compared, because the tool's own failure text follows the colon.
  EXPECT_TRUE(
      starting->error->starts_with("The development CLI (TESSELLON_DESKTOP_CLI) did not "
                                   "answer: "));
  EXPECT_EQ(starting->steps[0].state, BootStepStatus::Failed);
  EXPECT_EQ(starting->steps[1].state, BootStepStatus::Pending);
}

TEST_F(BootTest, NoHomeFolderFailsTheFirstStep) {
  // The fixture's override is dropped before no_cli is created, so that two scoped changes to the
  // same variable do not overlap. With all three variables unset, boot has neither a named tool
  // nor a folder to look in.
  overridden_.reset();
  testing::ScopedEnv no_home("HOME", std::nullopt);
  testing::ScopedEnv no_tool_home("TESSELLON_HOME", std::nullopt);
  testing::ScopedEnv no_cli("TESSELLON_DESKTOP_CLI", std::nullopt);
  make_shell(false);
  run_task(rt_, run_boot(shell_));
  auto* starting = std::get_if<view::Starting>(&lock_shell_state(*shell_)->main_view);
  ASSERT_NE(starting, nullptr);
  EXPECT_EQ(starting->error, "Tessellon could not find your home folder.");
  EXPECT_EQ(starting->steps[0].state, BootStepStatus::Failed);
  EXPECT_EQ(starting->steps[1].state, BootStepStatus::Pending);
  // Comparing the whole list also proves that no later step was recorded after the failed install.
  EXPECT_EQ(first_run_steps(), (std::vector<std::string>{"cli_install failed"}));
}

TEST_F(BootTest, ServiceThatFailsMarksTheSecondStep) {
  // The tool succeeds and its reply is complete; the https scheme alone makes the address
  // unacceptable, since a local origin is plain http on 127.0.0.1. The failure therefore belongs
  // to step two, with step one already Done.
  scenario({{"desktop hello", hello_answer()},
            {"daemon start",
             {{"stdout", json{{"url", "https://127.0.0.1:4000/"},
                              {"port", 4000},
                              {"pid", 1},
                              {"version", "1.0.0"},
                              {"outcome", "started"}}}}},
            {"desktop register", {{"stdout", "{}"}}}});
  make_shell(true);
  run_task(rt_, run_boot(shell_));
  auto* starting = std::get_if<view::Starting>(&lock_shell_state(*shell_)->main_view);
  ASSERT_NE(starting, nullptr);
  EXPECT_EQ(starting->error,
            "The local service reported an address this app does not open "
            "(https://127.0.0.1:4000/).");
  EXPECT_EQ(starting->steps[0].state, BootStepStatus::Done);
  EXPECT_EQ(starting->steps[1].state, BootStepStatus::Failed);
  ASSERT_TRUE(starting->update);
  EXPECT_TRUE(starting->update->working);
  bool recorded = false;
  for (const auto& e : usage_->queued_events()) recorded |= e.name == "daemon.start_failed";
  EXPECT_TRUE(recorded);
}

TEST_F(BootTest, NewerToolShowsTheAppUpdatePage) {
  // The tool supports only protocol 5, so updating the tool would not help and the page asks for a
  // newer app. No "update" answer is scripted for that reason.
  scenario({{"desktop hello", hello_answer(hello({{"current", 5}, {"supports", {5}}}))}});
  make_shell(true);
  run_task(rt_, run_boot(shell_));
  auto* page = std::get_if<view::UpdateRequired>(&lock_shell_state(*shell_)->main_view);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->variant, view::UpdateRequired::Variant::App);
  EXPECT_FALSE(page->working);
  EXPECT_EQ(lock_shell_state(*shell_)->boot_phase, BootPhase::Failed);
}

TEST_F(BootTest, OlderToolIsUpdatedAndBootGoesOn) {
  // The two hello answers are used in turn: the first, with protocol 0, triggers the update, and
  // the second, asked for afterwards, lets boot continue. The line "not json" in the update stream
  // must be skipped without ending the update.
  scenario(
      {{"desktop hello",
        json::array(
            {hello_answer(hello({{"current", 0}, {"supports", json::array()}})), hello_answer()})},
       {"update",
        {{"lines",
          {"not json", R"({"type":"downloading","version":"1.5.0","received":512,"total":2048})",
           R"({"type":"updated","from":"0.9.0","to":"1.5.0"})"}}}},
       {"daemon start", start_service()},
       {"desktop register", {{"stdout", "{}"}}}});
  make_shell(true);
  run_task(rt_, run_boot(shell_));
  EXPECT_EQ(lock_shell_state(*shell_)->boot_phase, BootPhase::Ready);
  // Progress is passing and gone by the time boot is Ready, so it is searched for in the sent
  // pages rather than in the final view. 512 of 2048 bytes gives the 25%.
  bool progress_seen = false;
  for (const auto& sent : pages_->sent()) {
    progress_seen |= sent.payload.find("Downloading 1.5.0 · 25%") != std::string::npos;
  }
  EXPECT_TRUE(progress_seen);
}

TEST_F(BootTest, UpdatedFollowedByErrorFailsWithTheErrorsMessage) {
  // An error event outweighs an earlier "updated" event in the same stream. The page then drops
  // its progress text and shows the event's message, "no network".
  scenario(
      {{"desktop hello", hello_answer(hello({{"current", 0}, {"supports", json::array()}}))},
       {"update",
        {{"lines",
          {R"({"type":"updated","from":"0.9.0","to":"1.5.0"})", R"({"type":"restarting-daemon"})",
           "junk", R"({"type":"error","code":"NETWORK","message":"no network"})"}}}}});
  make_shell(true);
  run_task(rt_, run_boot(shell_));
  auto* page = std::get_if<view::UpdateRequired>(&lock_shell_state(*shell_)->main_view);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->variant, view::UpdateRequired::Variant::Cli);
  EXPECT_FALSE(page->working);
  EXPECT_FALSE(page->progress);
  EXPECT_EQ(page->error, "no network");
}

TEST_F(BootTest, ManagedCopyOnAFirstRunRecordsTheSkippedInstall) {
  overridden_.reset();
  testing::ScopedEnv no_cli("TESSELLON_DESKTOP_CLI", std::nullopt);
  testing::ScopedEnv home("TESSELLON_HOME", (dir_ / "home").string());
  // This folder is never created, so boot has no bundled copy to install from and must use the one
  // linked below.
  testing::ScopedEnv resources("TESSELLON_DESKTOP_RESOURCES", (dir_ / "no-resources").string());
  std::filesystem::create_directories(dir_ / "home" / "current");
  std::filesystem::create_symlink(TESSELLON_STANDIN_TOOL, dir_ / "home" / "current" / "tessellon");
  scenario({{"desktop hello", hello_answer()},
            {"daemon start", start_service()},
            {"desktop register", {{"stdout", "{}"}}}});
  make_shell(false);
  run_task(rt_, run_boot(shell_));
  EXPECT_EQ(lock_shell_state(*shell_)->boot_phase, BootPhase::Ready);
  EXPECT_TRUE(std::holds_alternative<view::OpenFolder>(main_view()));
  auto steps = first_run_steps();
  // Registration entries are removed first, so the exact comparison leaves their presence, place
  // and result open.
  std::erase_if(steps, [](const std::string& s) { return s.starts_with("register"); });
  EXPECT_EQ(steps, (std::vector<std::string>{"cli_install skipped", "path_setup skipped",
                                             "protocol_check ok", "daemon_start ok"}));
}

TEST_F(BootTest, MissingManagedCopyWithoutSeedShowsRepair) {
  overridden_.reset();
  testing::ScopedEnv no_cli("TESSELLON_DESKTOP_CLI", std::nullopt);
  testing::ScopedEnv home("TESSELLON_HOME", (dir_ / "home").string());
  testing::ScopedEnv resources("TESSELLON_DESKTOP_RESOURCES", (dir_ / "no-resources").string());
  // The home folder holds no tool and there is no bundled copy either. With nothing to reinstall
  // from, can_reinstall is false, while the update entry is still present.
  make_shell(true);
  run_task(rt_, run_boot(shell_));
  auto* page = std::get_if<view::Repair>(&lock_shell_state(*shell_)->main_view);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->reason, view::Repair::Reason::Missing);
  EXPECT_FALSE(page->can_reinstall);
  EXPECT_TRUE(page->update);
}

TEST_F(BootTest, WatchdogFollowsAMovedServiceAndStopsAfterTwoSilentChecks) {
  // Here hello is tied to the service's state file, so its answer can follow the service when the
  // port changes.
  scenario({{"desktop hello", {{"service_hello", {{"state", state_path()}, {"hello", hello()}}}}},
            {"daemon start", start_service()}});
  make_shell(true);
  // Before any start a check counts nothing.
  run_task(rt_, check_local_service(shell_));
  EXPECT_EQ(lock_shell_state(*shell_)->service_misses, 0u);

  *shell_->cli.write() = tool();
  // This test does not run boot, so the tool was assigned by hand above. The call starts the
  // service and gives the later checks something to watch.
  ASSERT_TRUE(run_task(rt_, ensure_local_service(shell_)));
  const pid_t pid = service_state()->at("pid").get<pid_t>();
  const int port = service_state()->at("port").get<int>();
  ::kill(pid, SIGUSR2);  // move
  // The move happens in another process after the signal, so the port is polled for up to 300
  // times 10 ms, about 3 seconds. If it never changes, the assertion below ends the test.
  for (int i = 0; i < 300 && service_state()->at("port").get<int>() == port; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  const int moved = service_state()->at("port").get<int>();
  ASSERT_NE(moved, port);
  // One check is enough to adopt the new address, and a moved service does not count as a miss.
  run_task(rt_, check_local_service(shell_));
  EXPECT_EQ(lock_shell_state(*shell_)->local_service_origin,
            "http://127.0.0.1:" + std::to_string(moved) + "/");
  EXPECT_EQ(lock_shell_state(*shell_)->service_misses, 0u);

  // The shell is placed in the local workbench before the service ends, as the view is expected to
  // turn into ServiceStopped there.
  lock_shell_state(*shell_)->main_space = MainSpace::LocalWorkbench;
  ::kill(pid, SIGTERM);
  // Without waiting for the process to end, the next check could still reach it and count no miss.
  ASSERT_TRUE(testing::process_gone(pid));
  // A single silent check only raises the counter; the view changes at the second. The third shows
  // that counting goes on to 3 and is neither reset nor capped at 2.
  run_task(rt_, check_local_service(shell_));
  EXPECT_EQ(lock_shell_state(*shell_)->service_misses, 1u);
  EXPECT_FALSE(std::holds_alternative<view::ServiceStopped>(main_view()));
  run_task(rt_, check_local_service(shell_));
  EXPECT_EQ(lock_shell_state(*shell_)->service_misses, 2u);
  EXPECT_TRUE(std::holds_alternative<view::ServiceStopped>(main_view()));
  run_task(rt_, check_local_service(shell_));
  EXPECT_EQ(lock_shell_state(*shell_)->service_misses, 3u);
}

TEST(UpdateProgress, TextsOfTheStreamedUpdate) {
  namespace ev = cli::update_event;
  // The percentage is received over total, kept within 0 to 100: 512 of 2048 is 25, a total of 0
  // gives 0 instead of a division by zero, and 4096 of 2048 stays at 100. UpToDate and Error yield
  // no progress text at all.
  EXPECT_EQ(update_event_progress(ev::Downloading{"2.0.0", 512, 2048}), "Downloading 2.0.0 · 25%");
  EXPECT_EQ(update_event_progress(ev::Downloading{"2.0.0", 5, 0}), "Downloading 2.0.0 · 0%");
  EXPECT_EQ(update_event_progress(ev::Downloading{"2.0.0", 4096, 2048}),
            "Downloading 2.0.0 · 100%");
  EXPECT_EQ(update_event_progress(ev::Updated{"1.0.0", "2.0.0"}), "Updated to 2.0.0.");
  EXPECT_EQ(update_event_progress(ev::RestartingDaemon{}), "Restarting the local service…");
  EXPECT_FALSE(update_event_progress(ev::UpToDate{"2.0.0"}));
  EXPECT_FALSE(update_event_progress(ev::Error{"X", "y"}));
}

// Surrounding spaces are ignored, so " 1.1.0 " equals 1.1.0 and equal versions are not replaced.
// An installed version that cannot be parsed counts as older than any readable seed, here even
// 0.1.0.
TEST(SeedVersion, NewerWhenInstalledIsLowerOrUnreadable) {
  EXPECT_TRUE(seed_tool_is_newer("1.0.0", "1.1.0"));
  EXPECT_TRUE(seed_tool_is_newer("dev build", "0.1.0"));
  EXPECT_FALSE(seed_tool_is_newer(" 1.1.0 ", "1.1.0"));
  EXPECT_FALSE(seed_tool_is_newer("2.0.0", "1.1.0"));
}

}  // namespace
}  // namespace tessellon::shell
