// Boot and the local service against the stand-in tool and its stand-in service.
#include "shell/boot/boot.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "fake_notice_host.hpp"
#include "loopback_listener.hpp"
#include "shell/accounts/account_refresh.hpp"
#include "shell/boot/agents_at_boot.hpp"
#include "shell/boot/first_run.hpp"
#include "shell/boot/local_service.hpp"
#include "shell/boot/tool_locator.hpp"
#include "shell/core/page_state.hpp"
#include "shell/navigation/boot_peer.hpp"
#include "shell/navigation/connections_peer.hpp"
#include "shell/navigation/link_actions.hpp"
#include "shell/navigation/updates_peer.hpp"
#include "shell/notice/notice.hpp"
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

class BootTest : public testing::StandinFixture {
 protected:
  void SetUp() override {
    StandinFixture::SetUp();
    overridden_.emplace("TESSELLON_DESKTOP_CLI", std::string(TESSELLON_STANDIN_TOOL));
  }
  void TearDown() override {
    if (auto state = service_state()) ::kill(state->at("pid").get<pid_t>(), SIGTERM);
    overridden_.reset();
    StandinFixture::TearDown();
  }

  void make_shell(bool first_run_done, std::optional<std::string> updated_from = std::nullopt) {
    Settings settings;
    settings.first_run_done = first_run_done;
    settings.path_setup_choice = PathSetupChoice::Skip;
    auto file = std::make_unique<SettingsFile>(dir_.path() / "config" / "settings.json");
    ShellInit init{AppHandle{rt_.executor(), rt_.blocking_executor(), "1.2.4", pages_},
                   std::move(file),
                   std::move(settings),
                   usage_,
                   {"tessellon-app://localhost"},
                   std::move(updated_from)};
    shell_ = Shell::create(std::move(init));
    shell_->notice_desk.set(desk_);
  }

  std::string state_path() const { return (dir_ / "service.json").string(); }
  std::optional<json> service_state() const {
    auto text = testing::read_file(state_path());
    if (text.empty()) return std::nullopt;
    return json::parse(text);
  }
  json start_service() const {
    return {{"start_service", {{"state", state_path()}, {"lifetime_ms", 30000}}}};
  }
  json hello_answer(json h = hello()) const { return {{"stdout", h}}; }

  View main_view() { return lock_shell_state(*shell_)->main_view; }
  // A copy of what `main` shows, taken under the lock (the runtime may change it meanwhile), when
  // it is the page T.
  template <class T>
  std::optional<T> main_page() {
    View shown = main_view();
    if (auto* page = std::get_if<T>(&shown)) return std::move(*page);
    return std::nullopt;
  }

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

  std::optional<testing::ScopedEnv> overridden_;
  std::shared_ptr<testing::FakePageSink> pages_ = std::make_shared<testing::FakePageSink>();
  std::shared_ptr<telemetry::UsageTracker> usage_ = std::make_shared<telemetry::UsageTracker>(true);
  std::shared_ptr<testing::FakeNoticeHost> notice_host_ =
      std::make_shared<testing::FakeNoticeHost>();
  std::shared_ptr<NoticeDesk> desk_ = NoticeDesk::create(notice_host_);
  ShellRef shell_;
};

// A managed copy under a tool home of its own, and (when asked) a seed copy among the resources.
class BootFailureTest : public BootTest {
 protected:
  void SetUp() override {
    BootTest::SetUp();
    overridden_.reset();
  }
  void with_managed_copy() {
    std::filesystem::create_directories(dir_ / "home" / "current");
    std::filesystem::create_symlink(TESSELLON_STANDIN_TOOL,
                                    dir_ / "home" / "current" / "tessellon");
  }
  void with_seed(std::string version = "1.5.0") {
    std::filesystem::create_directories(dir_ / "res" / "cli");
    std::filesystem::create_symlink(TESSELLON_STANDIN_TOOL, dir_ / "res" / "cli" / "tessellon");
    testing::write_file(dir_ / "res" / "cli" / "seed.json",
                        json{{"version", std::move(version)}}.dump());
  }
  std::optional<view::Repair> repair_page() {
    const View v = main_view();
    if (const auto* page = std::get_if<view::Repair>(&v)) return *page;
    return std::nullopt;
  }
  int runs_of(std::string_view verb) {
    int n = 0;
    for (const auto& r : records()) n += r.value("verb", json()) == json(std::string(verb));
    return n;
  }

  testing::ScopedEnv no_cli_{"TESSELLON_DESKTOP_CLI", nullptr};
  testing::ScopedEnv home_{"TESSELLON_HOME", (dir_ / "home").string()};
  testing::ScopedEnv resources_{"TESSELLON_DESKTOP_RESOURCES", (dir_ / "res").string()};
};

// Hooks that only note, in order, what boot started.
struct NotedHooks {
  std::shared_ptr<const BootHooks> hooks() {
    auto note = [this](std::string what) {
      return [this, what](const ShellRef&) {
        std::lock_guard lock(mu);
        started.push_back(what);
      };
    };
    return std::make_shared<const BootHooks>(BootHooks{
        .start_watchdog = note("watchdog"),
        .start_update_timer = note("update timer"),
        .start_inbox_alerts = note("inbox alerts"),
        .refresh_cli_menu = note("cli menu"),
        .publish_connections = note("connections"),
        .check_agents =
            [this](const ShellRef&, std::string running, std::string version) {
              std::lock_guard lock(mu);
              started.push_back("agents " + running + " < " + version);
            },
    });
  }
  std::vector<std::string> noted() {
    std::lock_guard lock(mu);
    return started;
  }
  std::mutex mu;
  std::vector<std::string> started;
};

TEST_F(BootTest, OverrideReachesReadyAndAdoptsTheService) {
  scenario({{"desktop hello", hello_answer()},
            {"daemon start", start_service()},
            {"desktop register", {{"stdout", "{}"}}}});
  make_shell(true);
  testing::LogCapture logs;
  run_task(rt_, run_boot(shell_));

  {
    auto model = lock_shell_state(*shell_);
    EXPECT_EQ(model->boot_phase, BootPhase::Ready);
    ASSERT_TRUE(model->local_service_origin);
    EXPECT_EQ(*model->local_service_origin,
              "http://127.0.0.1:" + std::to_string(service_state()->at("port").get<int>()) + "/");
    EXPECT_EQ(model->service_running_version, "1.0.0");
    ASSERT_TRUE(model->cached_hello);
  }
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
  scenario({{"desktop hello", {{"stderr", "boom\n"}, {"exit", 3}}}});
  make_shell(true);
  run_task(rt_, run_boot(shell_));
  EXPECT_EQ(lock_shell_state(*shell_)->boot_phase, BootPhase::Failed);
  auto starting = main_page<view::Starting>();
  ASSERT_TRUE(starting);
  ASSERT_TRUE(starting->error);
  EXPECT_TRUE(
      starting->error->starts_with("The development CLI (TESSELLON_DESKTOP_CLI) did not "
                                   "answer: "));
  EXPECT_EQ(starting->steps[0].state, BootStepStatus::Failed);
  EXPECT_EQ(starting->steps[1].state, BootStepStatus::Pending);
}

TEST_F(BootTest, NoHomeFolderFailsTheFirstStep) {
  overridden_.reset();
  testing::ScopedEnv no_home("HOME", std::nullopt);
  testing::ScopedEnv no_tool_home("TESSELLON_HOME", std::nullopt);
  testing::ScopedEnv no_cli("TESSELLON_DESKTOP_CLI", std::nullopt);
  make_shell(false);
  run_task(rt_, run_boot(shell_));
  auto starting = main_page<view::Starting>();
  ASSERT_TRUE(starting);
  EXPECT_EQ(starting->error, "Tessellon could not find your home folder.");
  EXPECT_EQ(starting->steps[0].state, BootStepStatus::Failed);
  EXPECT_EQ(starting->steps[1].state, BootStepStatus::Pending);
  EXPECT_EQ(first_run_steps(), (std::vector<std::string>{"cli_install failed"}));
}

TEST_F(BootTest, ServiceThatFailsMarksTheSecondStep) {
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
  auto starting = main_page<view::Starting>();
  ASSERT_TRUE(starting);
  EXPECT_EQ(starting->error,
            "The local service reported an address this app does not open "
            "(https://127.0.0.1:4000/).");
  EXPECT_EQ(starting->steps[0].state, BootStepStatus::Done);
  EXPECT_EQ(starting->steps[1].state, BootStepStatus::Failed);
  // This build cannot check for a newer app: once the check after the failure has ended, the
  // page says so instead of waiting on a check. The page is built again just after the check's
  // flag clears, so what is waited on is the page itself.
  const auto check_shown_ended = [&] {
    const auto page = main_page<view::Starting>();
    return page && page->update && !page->update->working;
  };
  testing::eventually(check_shown_ended);
  starting = main_page<view::Starting>();
  ASSERT_TRUE(starting);
  ASSERT_TRUE(starting->update);
  EXPECT_FALSE(starting->update->working);
  EXPECT_TRUE(std::holds_alternative<updates_view_status::NotConfigured>(starting->update->status));
  bool recorded = false;
  for (const auto& e : usage_->queued_events()) recorded |= e.name == "daemon.start_failed";
  EXPECT_TRUE(recorded);
}

TEST_F(BootTest, NewerToolShowsTheAppUpdatePage) {
  scenario({{"desktop hello", hello_answer(hello({{"current", 5}, {"supports", {5}}}))}});
  make_shell(true);
  run_task(rt_, run_boot(shell_));
  auto page = main_page<view::UpdateRequired>();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->variant, view::UpdateRequired::Variant::App);
  EXPECT_FALSE(page->working);
  EXPECT_EQ(lock_shell_state(*shell_)->boot_phase, BootPhase::Failed);
}

TEST_F(BootTest, OlderToolIsUpdatedAndBootGoesOn) {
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
  bool progress_seen = false;
  for (const auto& sent : pages_->sent()) {
    progress_seen |= sent.payload.find("Downloading 1.5.0 · 25%") != std::string::npos;
  }
  EXPECT_TRUE(progress_seen);
}

TEST_F(BootTest, UpdatedFollowedByErrorFailsWithTheErrorsMessage) {
  scenario(
      {{"desktop hello", hello_answer(hello({{"current", 0}, {"supports", json::array()}}))},
       {"update",
        {{"lines",
          {R"({"type":"updated","from":"0.9.0","to":"1.5.0"})", R"({"type":"restarting-daemon"})",
           "junk", R"({"type":"error","code":"NETWORK","message":"no network"})"}}}}});
  make_shell(true);
  run_task(rt_, run_boot(shell_));
  auto page = main_page<view::UpdateRequired>();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->variant, view::UpdateRequired::Variant::Cli);
  EXPECT_FALSE(page->working);
  EXPECT_FALSE(page->progress);
  EXPECT_EQ(page->error, "no network");
}

TEST_F(BootFailureTest, ManagedCopyOnAFirstRunRecordsTheSkippedInstall) {
  with_managed_copy();
  scenario({{"desktop hello", hello_answer()},
            {"daemon start", start_service()},
            {"desktop register", {{"stdout", "{}"}}}});
  make_shell(false);
  run_task(rt_, run_boot(shell_));
  EXPECT_EQ(lock_shell_state(*shell_)->boot_phase, BootPhase::Ready);
  EXPECT_TRUE(std::holds_alternative<view::OpenFolder>(main_view()));
  auto steps = first_run_steps();
  std::erase_if(steps, [](const std::string& s) { return s.starts_with("register"); });
  EXPECT_EQ(steps, (std::vector<std::string>{"cli_install skipped", "path_setup skipped",
                                             "protocol_check ok", "daemon_start ok"}));
}

TEST_F(BootFailureTest, MissingManagedCopyWithoutSeedShowsRepair) {
  make_shell(true);
  run_task(rt_, run_boot(shell_));
  auto page = main_page<view::Repair>();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->reason, view::Repair::Reason::Missing);
  EXPECT_FALSE(page->can_reinstall);
  EXPECT_TRUE(page->update);
}

TEST_F(BootTest, WatchdogFollowsAMovedServiceAndStopsAfterTwoSilentChecks) {
  scenario({{"desktop hello", {{"service_hello", {{"state", state_path()}, {"hello", hello()}}}}},
            {"daemon start", start_service()}});
  make_shell(true);
  // Before any start a check counts nothing.
  run_task(rt_, check_local_service(shell_));
  EXPECT_EQ(lock_shell_state(*shell_)->service_misses, 0u);

  *shell_->cli.write() = tool();
  ASSERT_TRUE(run_task(rt_, ensure_local_service(shell_)));
  const pid_t pid = service_state()->at("pid").get<pid_t>();
  const int port = service_state()->at("port").get<int>();
  ::kill(pid, SIGUSR2);  // move
  testing::eventually([&] { return service_state()->at("port").get<int>() != port; });
  const int moved = service_state()->at("port").get<int>();
  ASSERT_NE(moved, port);
  run_task(rt_, check_local_service(shell_));
  EXPECT_EQ(lock_shell_state(*shell_)->local_service_origin,
            "http://127.0.0.1:" + std::to_string(moved) + "/");
  EXPECT_EQ(lock_shell_state(*shell_)->service_misses, 0u);

  lock_shell_state(*shell_)->main_space = MainSpace::LocalWorkbench;
  ::kill(pid, SIGTERM);
  ASSERT_TRUE(testing::detached_process_ended(pid));
  // Otherwise a server of a test running beside this one may be given the freed port and answer.
  const testing::HeldPort gone_port(static_cast<std::uint16_t>(moved));
  if (!gone_port.held()) GTEST_SKIP() << "another program took the stopped service's port";
  run_task(rt_, check_local_service(shell_));
  EXPECT_EQ(lock_shell_state(*shell_)->service_misses, 1u);
  EXPECT_FALSE(std::holds_alternative<view::ServiceStopped>(main_view()));
  run_task(rt_, check_local_service(shell_));
  EXPECT_EQ(lock_shell_state(*shell_)->service_misses, 2u);
  EXPECT_TRUE(std::holds_alternative<view::ServiceStopped>(main_view()));
  run_task(rt_, check_local_service(shell_));
  EXPECT_EQ(lock_shell_state(*shell_)->service_misses, 3u);
}

TEST_F(BootTest, WatchdogCountsAMissWhenTheToolOffersNoLiveOtherOrigin) {
  scenario({{"daemon start", start_service()}});
  make_shell(true);
  *shell_->cli.write() = tool();
  ASSERT_TRUE(run_task(rt_, ensure_local_service(shell_)));
  const std::string origin = *lock_shell_state(*shell_)->local_service_origin;
  const pid_t pid = service_state()->at("pid").get<pid_t>();
  const auto port = service_state()->at("port").get<std::uint16_t>();
  ::kill(pid, SIGTERM);
  ASSERT_TRUE(testing::detached_process_ended(pid));
  const testing::HeldPort gone_port(port);
  if (!gone_port.held()) GTEST_SKIP() << "another program took the stopped service's port";
  // `main` shows another machine's workbench: misses are counted, no page is shown.
  lock_shell_state(*shell_)->main_space = MainSpace::DistantWorkbench;
  struct Case {
    std::string version;
    json daemon;
  };
  const Case cases[] = {
      {"1.4.1", {{"running", true}, {"url", origin}}},                  // the same origin
      {"1.4.2", {{"running", false}, {"url", "http://127.0.0.1:1/"}}},  // not running
      {"1.4.3", {{"running", true}, {"url", "http://127.0.0.1:1/"}}},   // silent as well
  };
  std::uint32_t misses = 0;
  for (const auto& c : cases) {
    json h = hello();
    h["cli"]["version"] = c.version;
    h["daemon"] = c.daemon;
    scenario({{"desktop hello", hello_answer(h)}});
    run_task(rt_, check_local_service(shell_));
    auto model = lock_shell_state(*shell_);
    EXPECT_EQ(model->service_misses, ++misses) << c.version;
    EXPECT_EQ(model->local_service_origin, origin) << c.version;
    // The hello is kept whether or not it named a new origin.
    EXPECT_EQ(model->cached_hello->cli.version, c.version);
    EXPECT_FALSE(std::holds_alternative<view::ServiceStopped>(model->main_view)) << c.version;
  }
}

TEST_F(BootTest, RestartServiceRecordsARestartOnlyWhenTheToolStartedOne) {
  scenario({{"daemon start", start_service()}});
  make_shell(true);
  *shell_->cli.write() = tool();
  auto restarts = [&] {
    int n = 0;
    for (const auto& e : usage_->queued_events()) n += e.name == "daemon.restarted";
    return n;
  };
  run_task(rt_, restart_service(shell_));  // nothing ran: started
  EXPECT_EQ(restarts(), 1);
  run_task(rt_, restart_service(shell_));  // the service still runs: attached
  EXPECT_EQ(restarts(), 1);
  EXPECT_EQ(lock_shell_state(*shell_)->service_misses, 0u);
}

TEST_F(BootFailureTest, SeedInstallsPassThePathSetupChoiceOfTheFirstRunOnly) {
  with_managed_copy();
  with_seed(" 1.5.0 ");
  json old = hello();
  old["cli"]["version"] = "1.0.0";
  scenario({{"desktop hello", json::array({hello_answer(old), hello_answer()})},
            {"self install",
             {{"stdout", json{{"version", "1.5.0"},
                              {"current", "x"},
                              {"installedBy", "desktop"},
                              {"pathSetup", "auto"}}}}},
            {"daemon start", start_service()},
            {"desktop register", {{"stdout", "{}"}}}});
  make_shell(false);
  shell_->settings.lock()->path_setup_choice.reset();
  run_task(rt_, run_boot(shell_));
  EXPECT_TRUE(std::holds_alternative<view::Welcome>(main_view()));
  run_task(rt_, welcome_continue(shell_, true));
  EXPECT_EQ(lock_shell_state(*shell_)->boot_phase, BootPhase::Ready);
  auto steps = first_run_steps();
  std::erase_if(steps, [](const std::string& s) { return s.starts_with("register"); });
  EXPECT_EQ(steps, (std::vector<std::string>{"welcome ok", "cli_install ok", "path_setup ok",
                                             "protocol_check ok", "daemon_start ok"}));
  // After the first run a reinstall never sets up PATH.
  finish_first_run(*shell_);
  run_task(rt_, repair(shell_));
  std::vector<std::string> choices;
  for (const auto& r : records()) {
    const auto args = r.at("args").get<std::vector<std::string>>();
    if (args.size() > 1 && args[0] == "self" && args[1] == "install") {
      choices.push_back(*(std::find(args.begin(), args.end(), "--path-setup") + 1));
    }
  }
  EXPECT_EQ(choices, (std::vector<std::string>{"auto", "skip"}));
}

TEST_F(BootTest, LongLivedTasksStartOnceAtTheFirstReadyAttempt) {
  const json silent = {{"stderr", "not now\n"}, {"exit", 3}};
  scenario({{"desktop hello", json::array({silent, silent, hello_answer()})},
            {"daemon start", start_service()},
            {"desktop register", {{"stdout", "{}"}}}});
  make_shell(true);
  NotedHooks noted;
  const auto hooks = noted.hooks();
  run_task(rt_, run_boot_with(shell_, hooks));
  run_task(rt_, run_boot_with(shell_, hooks));
  EXPECT_EQ(lock_shell_state(*shell_)->boot_phase, BootPhase::Failed);
  EXPECT_TRUE(noted.noted().empty());
  run_task(rt_, run_boot_with(shell_, hooks));
  EXPECT_EQ(lock_shell_state(*shell_)->boot_phase, BootPhase::Ready);
  // The service (1.0.0) runs behind the tool (1.4.0): the agents check comes last.
  const std::vector<std::string> once{"watchdog", "update timer", "inbox alerts",
                                      "cli menu", "connections",  "agents 1.0.0 < 1.4.0"};
  EXPECT_EQ(noted.noted(), once);
  // Ready is final: another attempt starts nothing.
  run_task(rt_, run_boot_with(shell_, hooks));
  EXPECT_EQ(noted.noted(), once);

  int launched = 0;
  for (const auto& event : usage_->queued_events()) {
    if (event.name != "app.launched") continue;
    ++launched;
    // Recorded at the end of the first attempt, which failed: no cold-start time.
    EXPECT_FALSE(event.properties.contains("cold_start_ms"));
  }
  EXPECT_EQ(launched, 1);
}

TEST_F(BootTest, LinksThatWaitedRunAfterTheFirstRunIsFinishedAndBootStillLands) {
  scenario({{"desktop hello", hello_answer()},
            {"daemon start", start_service()},
            {"desktop register", {{"stdout", "{}"}}}});
  make_shell(false);
  // Before boot both links wait; neither changes the page `main` shows.
  run_task(rt_, run_link_action(AppLink{app_link::AuthDone{}}, shell_, LinkSender::DeepLink,
                                     main_ask::User{}));
  run_task(rt_, run_link_action(AppLink{app_link::AuthLogout{}}, shell_, LinkSender::DeepLink,
                                     main_ask::User{}));
  ASSERT_EQ(lock_shell_state(*shell_)->link_queue.size(), 2u);
  testing::LogCapture logs;
  NotedHooks noted;
  run_task(rt_, run_boot_with(shell_, noted.hooks()));

  EXPECT_TRUE(lock_shell_state(*shell_)->link_queue.empty());
  EXPECT_TRUE(settings_snapshot(*shell_).first_run_done);
  // The first run ends once, before the links, not on the open-folder page.
  const auto steps = first_run_steps();
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "landed ok"), 1);
  EXPECT_FALSE(std::holds_alternative<view::OpenFolder>(main_view()));
  // `main` still shows the starting page after the links, so boot lands.
  EXPECT_TRUE(logs.contains("info: landing on the workbench (This machine)"));
  for (const auto& event : usage_->queued_events()) {
    if (event.name != "app.launched") continue;
    EXPECT_EQ(std::get<std::string>(event.properties.at("trigger")), "deep_link");
  }
}

// A last connection that is no longer saved is not tried: boot lands on This machine.
TEST_F(BootTest, ALastConnectionThatIsGoneLandsOnThisMachine) {
  scenario({{"desktop hello", hello_answer()},
            {"daemon start", start_service()},
            {"desktop register", {{"stdout", "{}"}}}});
  make_shell(true);
  {
    auto live = shell_->settings.lock();
    live->connections = {Connection{"box", "Box", "dev@box", std::nullopt, std::nullopt}};
    live->last_connection = "gone";
    live->last_context = "acme";
  }
  testing::LogCapture logs;
  NotedHooks noted;
  run_task(rt_, run_boot_with(shell_, noted.hooks()));
  EXPECT_FALSE(logs.contains("info: reopening the last connection"));
  EXPECT_TRUE(logs.contains("info: landing on the workbench (an organisation)"));
}

TEST_F(BootTest, ServiceOnTheToolsVersionShowsThePendingUpdatedNote) {
  json service = start_service();
  service["start_service"]["version"] = "1.4.0";
  scenario({{"desktop hello", hello_answer()},
            {"daemon start", service},
            {"desktop register", {{"stdout", "{}"}}}});
  make_shell(true, "1.2.3");
  NotedHooks noted;
  run_task(rt_, run_boot_with(shell_, noted.hooks()));
  for (const auto& what : noted.noted()) EXPECT_FALSE(what.starts_with("agents")) << what;
  auto model = lock_shell_state(*shell_);
  EXPECT_FALSE(model->updated_notice_pending);
  ASSERT_TRUE(model->current_notice);
  EXPECT_EQ(model->current_notice->title, "Tessellon updated");
  // The note names the running app's version, not the one it was updated from.
  EXPECT_EQ(model->current_notice->body, "You’re now on Tessellon 1.2.4.");
  EXPECT_TRUE(model->notice_window_shown);
  EXPECT_EQ(notice_host_->created, 1);
}

TEST_F(BootTest, ANoticeShownDuringBootOpensItsWindowOnceReady) {
  scenario({{"desktop hello", hello_answer()},
            {"daemon start", start_service()},
            {"desktop register", {{"stdout", "{}"}}}});
  make_shell(true);
  desk_->show_notice(shell_, new_notice("Signed in"));
  // Before ready the window waits.
  EXPECT_EQ(notice_host_->created, 0);
  EXPECT_FALSE(lock_shell_state(*shell_)->notice_window_shown);
  NotedHooks noted;
  run_task(rt_, run_boot_with(shell_, noted.hooks()));
  EXPECT_EQ(notice_host_->created, 1);
  EXPECT_TRUE(lock_shell_state(*shell_)->notice_window_shown);
}

TEST_F(BootTest, AdoptingTheToolTakesTheAccountsOrganisations) {
  json h = hello();
  h["account"] = {{"signedIn", true},
                  {"email", "ada@example.com"},
                  {"contexts",
                   {{{"organizationId", "acme"}, {"name", "Acme"}, {"email", "ada@acme.test"}},
                    {{"organizationId", "blank"}, {"name", "  "}, {"email", "ada@b.test"}}}}};
  scenario({{"desktop hello", hello_answer(h)},
            {"daemon start", start_service()},
            {"desktop register", {{"stdout", "{}"}}}});
  make_shell(true);
  NotedHooks noted;
  run_task(rt_, run_boot_with(shell_, noted.hooks()));
  const std::vector<Organisation> expected{{"Acme", "ada@acme.test", "acme"},
                                           {"blank", "ada@b.test", "blank"}};
  EXPECT_EQ(lock_shell_state(*shell_)->organisations, expected);
  EXPECT_TRUE(shell_->nav.read()->signed_in);
}

const json kInstallFails = {
    {"stdout",
     json{{"error", {{"code", "EACCES"}, {"message", "Cannot write to the tool home."}}}}},
    {"exit", 1}};

TEST_F(BootFailureTest, AManagedCopyThatDoesNotAnswerOffersAReinstallOnlyWithASeed) {
  for (const bool seed : {false, true}) {
    SCOPED_TRACE(seed ? "with a seed" : "without a seed");
    std::filesystem::remove_all(dir_ / "home");
    std::filesystem::remove_all(dir_ / "res");
    with_managed_copy();
    if (seed) with_seed();
    scenario({{"desktop hello", {{"stderr", "segfault\n"}, {"exit", 139}}}});
    make_shell(true);
    testing::LogCapture logs;
    run_task(rt_, run_boot(shell_));
    const auto page = repair_page();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->reason, view::Repair::Reason::Damaged);
    EXPECT_EQ(page->can_reinstall, seed);
    EXPECT_TRUE(page->error);
    EXPECT_EQ(lock_shell_state(*shell_)->boot_phase, BootPhase::Failed);
    bool logged = false;
    for (const auto& line : logs.lines()) {
      logged |= line.starts_with("error: the managed CLI does not answer: ");
    }
    EXPECT_TRUE(logged);
  }
}

TEST_F(BootFailureTest, AFailedSeedInstallShowsRepairWithTheToolsText) {
  with_seed();
  scenario({{"self install", kInstallFails}});
  make_shell(false);
  run_task(rt_, run_boot(shell_));
  const auto page = repair_page();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->reason, view::Repair::Reason::Missing);
  EXPECT_TRUE(page->can_reinstall);
  EXPECT_EQ(page->error, "Cannot write to the tool home.");
  EXPECT_EQ(first_run_steps(), (std::vector<std::string>{"cli_install failed"}));
  EXPECT_EQ(runs_of("desktop hello"), 0);
}

TEST_F(BootFailureTest, AFailedSeedUpgradeKeepsTheInstalledTool) {
  with_managed_copy();
  with_seed("1.5.0");
  json old = hello();
  old["cli"]["version"] = "1.0.0";
  scenario({{"desktop hello", hello_answer(old)},
            {"self install", kInstallFails},
            {"daemon start", start_service()},
            {"desktop register", {{"stdout", "{}"}}}});
  make_shell(true);
  testing::LogCapture logs;
  run_task(rt_, run_boot(shell_));
  EXPECT_EQ(lock_shell_state(*shell_)->boot_phase, BootPhase::Ready);
  EXPECT_EQ(lock_shell_state(*shell_)->cached_hello->cli.version, "1.0.0");
  EXPECT_TRUE(logs.contains(
      "warning: could not upgrade from the bundled CLI: Cannot write to the tool home."));
}

TEST_F(BootFailureTest, RepairWithoutASeedOnlyShowsThePage) {
  scenario({});
  make_shell(true);
  run_task(rt_, repair(shell_));
  const auto page = repair_page();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->reason, view::Repair::Reason::Missing);
  EXPECT_FALSE(page->can_reinstall);
  EXPECT_FALSE(page->working);
  EXPECT_TRUE(records().empty());
}

TEST_F(BootTest, AToolUpdateThatDoesNotBringACompatibleToolFailsOnItsPage) {
  const json too_old = hello_answer(hello({{"current", 0}, {"supports", json::array()}}));
  struct Case {
    std::string name;
    json update;
    std::string error;
  };
  const std::vector<Case> cases{
      {"rolled back",
       json{{"lines", json::array({R"({"type":"checking","channel":"stable"})",
                                   R"({"type":"rolled-back","from":"1.5.0","to":"1.4.0"})"})}},
       "The update was rolled back."},
      {"no outcome",
       json{{"lines", json::array({R"({"type":"checking","channel":"stable"})"})},
            {"stderr", "Offline.\n"},
            {"exit", 1}},
       "`tessellon update` failed: Offline."},
      {"still too old",
       json{{"lines", json::array({R"({"type":"updated","from":"0.9.0","to":"0.9.1"})"})}},
       "No newer command-line tool is available yet. Try again later."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scenario({{"desktop hello", too_old}, {"update", c.update}});
    make_shell(true);
    run_task(rt_, run_boot(shell_));
    auto page = main_page<view::UpdateRequired>();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->variant, view::UpdateRequired::Variant::Cli);
    EXPECT_FALSE(page->working);
    EXPECT_EQ(page->error, c.error);
    EXPECT_EQ(lock_shell_state(*shell_)->boot_phase, BootPhase::Failed);
  }
}

TEST(HostedOrigin, HttpsAnywhereHttpOnlyOnThisMachine) {
  EXPECT_EQ(hosted_origin("https://app.example.com/x?y=1"), "https://app.example.com/");
  EXPECT_EQ(hosted_origin("http://localhost:5173/app"), "http://localhost:5173/");
  EXPECT_EQ(hosted_origin("http://127.0.0.1:8080/"), "http://127.0.0.1:8080/");
  EXPECT_EQ(hosted_origin("http://[::1]:8080/"), "http://[::1]:8080/");
  EXPECT_EQ(hosted_origin("http://app.example.com/"), std::nullopt);
  EXPECT_EQ(hosted_origin("http://localhost.example.com/"), std::nullopt);
  EXPECT_EQ(hosted_origin("ftp://localhost/"), std::nullopt);
  EXPECT_EQ(hosted_origin("not a url"), std::nullopt);
}

TEST_F(BootTest, APlainHttpHostedAppStaysClosedAndAFailedRegistrationIsOnlyLogged) {
  json h = hello();
  h["endpoints"]["appUrl"] = "http://app.example.com/";
  scenario({{"desktop hello", hello_answer(h)},
            {"daemon start", start_service()},
            {"desktop register",
             {{"stdout", json{{"error", {{"code", "EBUSY"}, {"message", "Registry locked."}}}}},
              {"exit", 1}}}});
  make_shell(false);
  testing::LogCapture logs;
  run_task(rt_, run_boot(shell_));
  EXPECT_EQ(lock_shell_state(*shell_)->boot_phase, BootPhase::Ready);
  EXPECT_EQ(shell_->nav.read()->hosted_origin, std::nullopt);
  EXPECT_TRUE(
      logs.contains("error: the hosted app URL is not https; Manage on the web stays closed"));
  // The registration runs beside boot: wait for its report.
  EXPECT_TRUE(testing::eventually(
      [&] { return logs.contains("warning: could not register with the CLI: Registry locked."); }));
  const auto steps = first_run_steps();
  EXPECT_NE(std::ranges::find(steps, "register failed"), steps.end());
}

TEST_F(BootTest, AFailedServiceRestartStaysOnTheStoppedPageWithTheToolsText) {
  scenario({{"daemon start",
             {{"stdout", json{{"error",
                               {{"code", "PORT_IN_USE"},
                                {"message", "Port 4123 is in use."},
                                {"detail", "EADDRINUSE 127.0.0.1:4123"}}}}},
              {"exit", 1}}}});
  make_shell(true);
  *shell_->cli.write() = tool();
  run_task(rt_, restart_service(shell_));
  auto page = main_page<view::ServiceStopped>();
  ASSERT_TRUE(page);
  EXPECT_FALSE(page->working);
  EXPECT_EQ(page->error, "Port 4123 is in use.");
  EXPECT_EQ(page->error_detail, "EADDRINUSE 127.0.0.1:4123");
  int failed = 0;
  for (const auto& e : usage_->queued_events()) failed += e.name == "daemon.start_failed";
  EXPECT_EQ(failed, 1);
}

TEST_F(BootFailureTest, ASecondReinstallWhileOneRunsDoesNothing) {
  with_managed_copy();
  with_seed();
  const auto gate = dir_ / "installed";
  const json installed = {
      {"version", "1.5.0"}, {"current", "x"}, {"installedBy", "desktop"}, {"pathSetup", "skip"}};
  scenario({{"self install",
             {{"lines", json::array({{{"text", installed}, {"after_file", gate.string()}}})}}},
            {"desktop hello", {{"stderr", "still broken\n"}, {"exit", 3}}}});
  make_shell(true);
  JoinHandle first = spawn(rt_.executor(), repair(shell_));
  testing::eventually([&] { return runs_of("self install") > 0; });
  ASSERT_EQ(runs_of("self install"), 1);
  run_task(rt_, repair(shell_));  // the second click
  testing::write_file(gate, "");
  run_task(rt_, first.join());
  EXPECT_EQ(runs_of("self install"), 1);
  // The boot that followed found the copy still broken.
  EXPECT_TRUE(repair_page());
}

TEST(HelloOrganisations, FromContextsOrFromTheAccountItself) {
  cli::AccountSummary account;
  EXPECT_TRUE(organisations_from_hello(account).empty());
  account.signed_in = true;
  account.email = "ada@example.com";
  EXPECT_EQ(organisations_from_hello(account),
            (std::vector<Organisation>{{"your organisation", "ada@example.com", std::nullopt}}));
  account.organization = "Acme";
  EXPECT_EQ(organisations_from_hello(account),
            (std::vector<Organisation>{{"Acme", "ada@example.com", std::nullopt}}));
  // A list, even an empty one, wins over the account's own fields.
  account.contexts.emplace();
  EXPECT_TRUE(organisations_from_hello(account).empty());
  account.contexts->push_back({"o1", "One", "one@example.com"});
  EXPECT_EQ(organisations_from_hello(account),
            (std::vector<Organisation>{{"One", "one@example.com", "o1"}}));
}

TEST(AgentsAtBoot, DueOnlyWhenTheServiceRunsAnOlderVersion) {
  struct Case {
    std::optional<std::string> running;
    std::optional<std::string> tool;
    bool due;
  };
  const std::vector<Case> cases{
      {"1.0.0", "1.4.0", true},
      {" 1.0.0 ", "1.4.0", true},
      {"1.4.0-rc.1", "1.4.0", true},
      {"1.4.0", "1.4.0", false},
      {"1.5.0", "1.4.0", false},
      {"1.4.0+b1", "1.4.0+b2", true},
      {"dev", "1.4.0", false},
      {"1.0.0", "latest", false},
      {"0.0.0", "1.4.0", false},
      {std::nullopt, "1.4.0", false},
      {"1.0.0", std::nullopt, false},
      // Only exactly 0.0.0 stands for an unknown version.
      {"0.0.0-dev", "1.4.0", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(agents_check_due(c.running, c.tool), c.due)
        << c.running.value_or("none") << " / " << c.tool.value_or("none");
  }
}

TEST(StoredHello, AToolThatGrewShowsTheUpdatedNote) {
  testing::ShellHarness h;
  lock_shell_state(*h.shell)->boot_phase = BootPhase::Ready;
  auto host = std::make_shared<testing::FakeNoticeHost>();
  auto desk = NoticeDesk::create(host);
  h.shell->notice_desk.set(desk);
  auto hello_of = [](std::string version) {
    cli::DesktopHello hello;
    hello.cli.version = std::move(version);
    return hello;
  };
  auto updated_for = [&]() -> std::optional<std::string> {
    auto model = lock_shell_state(*h.shell);
    if (!model->current_notice || model->current_notice->title != "Tessellon updated") {
      return std::nullopt;
    }
    return model->current_notice->body;
  };
  // The first hello has nothing to compare with; equal, older and unreadable versions show none.
  for (const char* version : {"1.4.0", "1.4.0", "1.3.9", "nightly", "1.4.0"}) {
    store_hello(h.shell, hello_of(version));
    EXPECT_FALSE(updated_for()) << version;
  }
  store_hello(h.shell, hello_of("1.5.0"));
  EXPECT_EQ(updated_for(), "You’re now on Tessellon 1.5.0.");
  lock_shell_state(*h.shell)->current_notice.reset();
  // A rebuild of the same version counts as a new tool.
  store_hello(h.shell, hello_of("1.5.0+build.2"));
  EXPECT_EQ(updated_for(), "You’re now on Tessellon 1.5.0+build.2.");
  EXPECT_EQ(lock_shell_state(*h.shell)->cached_hello->cli.version, "1.5.0+build.2");
}

TEST(UpdateTimer, TurnsAutomaticChecksOnAfterItsFirstWait) {
  Runtime rt{2};
  testing::ShellHarness slow;
  testing::ShellHarness quick;
  auto slow_timer = spawn(rt.executor(), run_update_timer(slow.shell, 1h, 1h));
  auto quick_timer = spawn(rt.executor(), run_update_timer(quick.shell, 1ms, 1h));
  EXPECT_TRUE(
      testing::eventually([&] { return lock_shell_state(*quick.shell)->automatic_checks; }));
  EXPECT_FALSE(lock_shell_state(*slow.shell)->automatic_checks);
  slow_timer.abort();
  quick_timer.abort();
  testing::run_task(rt, slow_timer.join());
  testing::run_task(rt, quick_timer.join());
}

TEST(UpdateProgress, TextsOfTheStreamedUpdate) {
  namespace ev = cli::update_event;
  EXPECT_EQ(update_event_progress(ev::Downloading{"2.0.0", 512, 2048}), "Downloading 2.0.0 · 25%");
  EXPECT_EQ(update_event_progress(ev::Downloading{"2.0.0", 5, 0}), "Downloading 2.0.0 · 0%");
  EXPECT_EQ(update_event_progress(ev::Downloading{"2.0.0", 4096, 2048}),
            "Downloading 2.0.0 · 100%");
  // Counts too large to multiply by 100 in 64 bits still give their true share.
  EXPECT_EQ(update_event_progress(ev::Downloading{"2.0.0", 1ULL << 62, 1ULL << 63}),
            "Downloading 2.0.0 · 50%");
  EXPECT_EQ(update_event_progress(ev::Downloading{"2.0.0", ~0ULL, 1}), "Downloading 2.0.0 · 100%");
  EXPECT_EQ(update_event_progress(ev::Updated{"1.0.0", "2.0.0"}), "Updated to 2.0.0.");
  EXPECT_EQ(update_event_progress(ev::RestartingDaemon{}), "Restarting the local service…");
  EXPECT_FALSE(update_event_progress(ev::UpToDate{"2.0.0"}));
  EXPECT_FALSE(update_event_progress(ev::Error{"X", "y"}));
}

TEST(SeedVersion, NewerWhenInstalledIsLowerOrUnreadable) {
  EXPECT_TRUE(seed_tool_is_newer("1.0.0", "1.1.0"));
  EXPECT_TRUE(seed_tool_is_newer("dev build", "0.1.0"));
  EXPECT_FALSE(seed_tool_is_newer(" 1.1.0 ", "1.1.0"));
  EXPECT_FALSE(seed_tool_is_newer("2.0.0", "1.1.0"));
}

}  // namespace
}  // namespace tessellon::shell
