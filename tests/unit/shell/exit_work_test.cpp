// The exit work against the stand-in tool: what reaches `desktop track` at quit, when the local
// service is stopped, that the work runs once, and that a hanging stop ends within its limit.

#include "shell/exit/exit_work.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "shell/navigation/link_actions.hpp"
#include "shell_test_support.hpp"
#include "test_support.hpp"

namespace tessellon::shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const json kTrackAnswer = {{"accepted", 1}, {"rejected", 0}};

class ExitWorkTest : public testing::StandinFixture {
 protected:
  ShellRef make_shell(bool stop_service_on_quit, bool tool_located) {
    Settings settings;
    settings.stop_service_on_quit = stop_service_on_quit;
    ShellInit init{AppHandle{rt_.executor(), rt_.blocking_executor(), "1.2.4", pages_},
                   std::make_unique<SettingsFile>(dir_ / "settings.json"),
                   settings,
                   usage_,
                   {"tessellon-app://localhost"},
                   std::nullopt};
    auto shell = Shell::create(std::move(init));
    if (tool_located) *shell->cli.write() = tool();
    return shell;
  }

  void standard_scenario(json daemon_stop = json::object()) {
    scenario({{"desktop track", {{"read_stdin", true}, {"stdout", kTrackAnswer}}},
              {"daemon stop", std::move(daemon_stop)}});
  }

  std::vector<json> runs_of(const std::string& verb) const {
    std::vector<json> out;
    for (const auto& r : records()) {
      if (r["verb"] == verb) out.push_back(r);
    }
    return out;
  }

  // Every event the tool read, in order, over every `desktop track` run.
  std::vector<json> tracked() const {
    std::vector<json> out;
    for (const auto& run : runs_of("desktop track")) {
      std::string lines = run["stdin"].get<std::string>();
      for (std::size_t at = 0; at < lines.size();) {
        const auto end = lines.find('\n', at);
        out.push_back(json::parse(lines.substr(at, end - at)));
        at = end == std::string::npos ? lines.size() : end + 1;
      }
    }
    return out;
  }

  std::shared_ptr<testing::FakePageSink> pages_ = std::make_shared<testing::FakePageSink>();
  std::shared_ptr<telemetry::UsageTracker> usage_ =
      std::make_shared<telemetry::UsageTracker>(false);
};

TEST_F(ExitWorkTest, TheServiceStopsOnlyWhenTheSettingIsOnAndTheToolIsLocated) {
  struct Case {
    bool setting;
    bool located;
    bool stops;
  };
  for (const Case c : {Case{true, true, true}, Case{true, false, false}, Case{false, true, false},
                       Case{false, false, false}}) {
    SCOPED_TRACE(::testing::Message() << "setting " << c.setting << ", located " << c.located);
    standard_scenario();
    std::filesystem::remove(record_path());
    usage_ = std::make_shared<telemetry::UsageTracker>(false);
    usage_->set_usage_sink(true, tool());
    auto shell = make_shell(c.setting, c.located);
    testing::LogCapture log;

    on_run_event(shell, RunEvent::Exit);

    EXPECT_EQ(runs_of("daemon stop").size(), c.stops ? 1u : 0u);
    EXPECT_EQ(log.contains("info: stopping the local service, as set in Settings"), c.stops);
    const auto events = tracked();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["name"], "app.launched");
    EXPECT_EQ(events[0]["properties"]["trigger"], "user");
    EXPECT_EQ(events[1]["name"], "app.quit");
    EXPECT_EQ(events[1]["properties"]["stop_service"], c.setting);
    EXPECT_EQ(events[1]["properties"]["minutes"], 0);
  }
}

TEST_F(ExitWorkTest, BeforeTheToolSaidAnythingTheFlushFindsTheToolItselfAndLinksMakeItADeepLink) {
  standard_scenario();
  // Undecided: no sink yet, so the quit flush goes to the development override.
  testing::ScopedEnv override_tool("TESSELLON_DESKTOP_CLI", TESSELLON_STANDIN_TOOL);
  auto shell = make_shell(true, false);
  auto parsed = parse_app_link("tessellon://open?path=/o/acme");
  ASSERT_TRUE(parsed);
  lock_shell_state(*shell)->link_queue.push_back(
      std::make_shared<const QueuedLink>(QueuedLink{*parsed, LinkSender::DeepLink}));

  on_run_event(shell, RunEvent::Exit);

  EXPECT_TRUE(runs_of("daemon stop").empty());
  const auto events = tracked();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["name"], "app.launched");
  EXPECT_EQ(events[0]["properties"]["trigger"], "deep_link");
  EXPECT_EQ(events[0]["properties"]["first_run"], false);
  EXPECT_FALSE(events[0]["properties"].contains("cold_start_ms"));
  EXPECT_EQ(events[1]["name"], "app.quit");
}

struct TunnelProbe {
  std::shared_ptr<bool> ended = std::make_shared<bool>(false);
  std::shared_ptr<Tunnel> tunnel() const {
    // The connection code owns the real type; here only its end matters.
    return std::shared_ptr<Tunnel>(static_cast<Tunnel*>(nullptr),
                                   [ended = ended](Tunnel*) { *ended = true; });
  }
};

TEST_F(ExitWorkTest, ExitRequestedThenExitRunsTheWorkOnceAndEndsTheTunnel) {
  standard_scenario();
  usage_->set_usage_sink(true, tool());
  usage_->take_launch_event(telemetry::LaunchTrigger::User, true);  // boot recorded it already
  auto shell = make_shell(true, true);
  TunnelProbe probe;
  {
    auto model = lock_shell_state(*shell);
    model->remote_connection =
        RemoteConnection{"box", 1, "1.0.0", "http://127.0.0.1:5000", 5000, probe.tunnel()};
    model->connecting = true;
  }

  on_run_event(nullptr, RunEvent::Exit);  // before `Shell` exists: nothing
  on_run_event(shell, RunEvent::Other);
  EXPECT_FALSE(shell->quit_handled);
  on_run_event(shell, RunEvent::ExitRequested);
  on_run_event(shell, RunEvent::Exit);

  EXPECT_TRUE(*probe.ended);
  {
    auto model = lock_shell_state(*shell);
    EXPECT_EQ(model->epoch, 1u);
    EXPECT_FALSE(model->remote_connection);
    EXPECT_FALSE(model->connecting);
  }
  EXPECT_EQ(shell->context_epoch.borrow(), 1u);
  EXPECT_EQ(runs_of("daemon stop").size(), 1u);
  const auto events = tracked();
  ASSERT_EQ(events.size(), 1u) << "app.launched was recorded by boot; the work ran once";
  EXPECT_EQ(events[0]["name"], "app.quit");
}

TEST_F(ExitWorkTest, AFailedInstallOfADownloadedUpdateIsRecordedAndHandedOverAgain) {
  standard_scenario();
  usage_->set_usage_sink(true, tool());
  auto shell = make_shell(false, true);
  lock_shell_state(*shell)->downloaded_update = DownloadedUpdate{{"1.3.0"}, nullptr};
  // Not an AppImage: this build cannot replace itself.
  ::unsetenv("APPIMAGE");
  testing::LogCapture log;

  on_run_event(shell, RunEvent::Exit);

  EXPECT_TRUE(log.contains("info: installing Tessellon 1.3.0 on quit"));
  EXPECT_TRUE(log.contains("error: could not install the update: This build can’t update itself. "
                           "Download the latest from tessellon.dev."));
  EXPECT_FALSE(lock_shell_state(*shell)->downloaded_update);
  ASSERT_EQ(runs_of("desktop track").size(), 2u);
  const auto events = tracked();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2]["name"], "update.failed");
  EXPECT_EQ(
      events[2]["properties"],
      (json{{"component", "app"},
            {"from", "1.2.4"},
            {"to", "1.3.0"},
            {"error_code", "incompatible"}}));
}

TEST_F(ExitWorkTest, ADownloadedUpdateIsInstalledOverTheAppImageOnQuit) {
  standard_scenario();
  auto shell = make_shell(false, true);
  const auto image = dir_ / "Tessellon.AppImage";
  testing::write_file(image, "old");
  ::setenv("APPIMAGE", image.c_str(), 1);
  auto staged = updater::StagedBuild::create(image);
  ASSERT_TRUE(staged);
  const std::string fresh = "new";
  ASSERT_TRUE((*staged)->write({reinterpret_cast<const std::uint8_t*>(fresh.data()), fresh.size()}));
  lock_shell_state(*shell)->downloaded_update = DownloadedUpdate{{"1.3.0"}, std::move(*staged)};
  testing::LogCapture log;

  on_run_event(shell, RunEvent::Exit);
  ::unsetenv("APPIMAGE");

  EXPECT_EQ(testing::read_file(image), "new");
  EXPECT_FALSE(log.contains("could not install"));
  EXPECT_FALSE(lock_shell_state(*shell)->downloaded_update);
}

TEST_F(ExitWorkTest, AHangingServiceStopEndsWithinItsLimitAndTheFlushDoesNotWaitForIt) {
  standard_scenario({{"hang", true}});
  usage_->set_usage_sink(true, tool());
  auto shell = make_shell(true, true);
  testing::LogCapture log;

  const auto started = std::chrono::steady_clock::now();
  on_run_event(shell, RunEvent::Exit);
  const auto took = std::chrono::steady_clock::now() - started;

  EXPECT_GE(took, 9s);
  EXPECT_TRUE(log.contains(
      "warning: could not stop the local service: `tessellon daemon stop` did not answer within 10 "
      "seconds."))
      << ::testing::PrintToString(log.lines());
  // The events went over while the stop still hung.
  EXPECT_EQ(tracked().size(), 2u);
}

}  // namespace
}  // namespace tessellon::shell
