// Inbox alerts end to end: the stand-in tool streams inbox events, the real windows say whether
// the app is in front, and a stand-in notification service on the session bus receives exactly
// the alerts raised while `main` is not in front.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>

#include "notification_server.hpp"
#include "spin.hpp"
#include "platform/notice_window.hpp"
#include "platform/window_set.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "shell/boot/inbox_peer.hpp"
#include "shell/core/settings_file.hpp"
#include "shell/inbox/inbox_alerts.hpp"
#include "shell/notice/notice.hpp"
#include "unit/temp_dir.hpp"
#include "unit/test_support.hpp"

namespace tessellon::platform {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::spin_for;
using testing::spin_until;

json created(const std::string& id, const std::string& kind, json actor) {
  return {{"type", "notification.created"},
          {"projectId", "p1"},
          {"unread", 1},
          {"notification",
           {{"id", id},
            {"kind", kind},
            {"label", {{"ref", "TES-<i>4</i>"}, {"title", "Ship & tell"}}},
            {"actor", std::move(actor)}}}};
}

TEST(InboxAlertsEndToEnd, OnlyWhileMainIsNotInFront) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  testing::StandInNotificationServer server;
  if (!server.ready()) GTEST_SKIP() << "no session bus of our own";
  const bool owned = g_main_context_acquire(nullptr);
  testing::TempDir dir;

  // The stream sends each event once the test creates its file, then stays open.
  auto go = [&](int n) { return (dir.path() / ("go" + std::to_string(n))).string(); };
  json lines = json::array();
  lines.push_back({{"text", created("r1", "plan.ready", {{"harness", "claude-code"}})},
                   {"after_file", go(1)}});
  lines.push_back({{"text", created("r2", "plan.ready", {{"harness", "codex"}})},
                   {"after_file", go(2)}});
  lines.push_back({{"text", created("r3", "session.mentioned", {{"name", "Ada <3"}})},
                   {"after_file", go(3)}});
  lines.push_back({{"text", created("r4", "plan.ready", {{"harness", "gemini"}})},
                   {"after_file", go(4)}});
  json scenario{{"verbs", {{"desktop notifications", {{"lines", lines}, {"hang", true}}}}}};
  std::ofstream(dir.path() / "scenario.json") << scenario.dump();
  ::setenv("TESSELLON_STANDIN_SCENARIO", (dir.path() / "scenario.json").c_str(), 1);

  Runtime rt(2, 1);
  auto windows = std::make_shared<WindowSet>(nullptr, webkit_web_context_get_default(),
                                             [](PageCall, CallReply) {});
  ASSERT_TRUE(windows->open(WindowSpec{
      .label = "main", .url = "about:blank", .title = "Tessellon", .width = 900, .height = 700}));
  GtkWindow* main = windows->window("main");
  gtk_widget_hide(GTK_WIDGET(main));

  shell::ShellInit init;
  init.app = shell::AppHandle{rt.executor(), rt.blocking_executor(), "1.0.0", windows};
  init.settings_file = std::make_unique<shell::SettingsFile>(dir.path() / "settings.json");
  init.shell_origins = {"tessellon-app://localhost"};
  auto shell = shell::Shell::create(std::move(init));
  shell->notice_desk.set(shell::NoticeDesk::create(std::make_shared<NoticeWindowHost>(
      windows, std::make_shared<DesktopNotifier>(), "about:blank")));
  *shell->cli.write() = cli::CliTool{TESSELLON_STANDIN_TOOL, {}, {}, {}};
  JoinHandle listener = spawn(rt.executor(), shell::run_inbox_alerts(shell));

  // `main` not shown: the first alert goes out.
  std::ofstream(go(1)).close();
  EXPECT_EQ(server.wait_for(1).size(), 1u);

  // `main` shown and focused: none.
  gtk_window_present(main);
  ASSERT_TRUE(spin_until([&] { return gtk_window_is_active(main); })) << "main never got the focus";
  std::ofstream(go(2)).close();
  spin_for(1500ms);

  // Hidden again: the next one goes out.
  gtk_widget_hide(GTK_WIDGET(main));
  std::ofstream(go(3)).close();
  server.wait_for(2);
  // A later alert of a kind already shown replaces that notification.
  spin_for(1100ms);  // past the gate's second
  std::ofstream(go(4)).close();
  server.wait_for(3);
  spin_for(300ms);
  EXPECT_EQ(server.calls(),
            (std::vector<std::string>{
                "Tessellon|Claude finished the plan|TES-&lt;i&gt;4&lt;/i&gt; · Ship &amp; tell",
                "Tessellon|Ada <3 mentioned you|TES-&lt;i&gt;4&lt;/i&gt; · Ship &amp; tell",
                "Tessellon|Gemini finished the plan|TES-&lt;i&gt;4&lt;/i&gt; · Ship &amp; tell"}));
  EXPECT_EQ(server.replaces(), (std::vector<std::uint32_t>{0, 0, 1}));

  // The abort ends the listener and its stream.
  const std::vector<pid_t> streams = testing::child_processes("tessellon-stand");
  EXPECT_EQ(streams.size(), 1u);
  listener.abort();
  EXPECT_TRUE(spin_until([&] { return listener.finished(); }))
      << "the abort left the listener running";
  for (pid_t stream : streams) {
    EXPECT_TRUE(testing::process_gone(stream)) << "the stream outlived its listener";
  }
  ::unsetenv("TESSELLON_STANDIN_SCENARIO");
  shell.reset();
  windows.reset();
  if (owned) g_main_context_release(nullptr);
}

}  // namespace
}  // namespace tessellon::platform
