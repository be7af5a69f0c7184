// The agents window in real GTK windows under Xvfb: as tall as its rows, centred over `main`,
// a fixed-size dialog that belongs to `main`, and gone when closed.
#include "platform/agents_window.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>

#include "runtime/runtime.hpp"
#include "shell/agents/agents_desk.hpp"
#include "shell/core/settings_file.hpp"
#include "shell/navigation/agents_peer.hpp"
#include "spin.hpp"
#include "unit/temp_dir.hpp"

namespace tessellon::platform {
namespace {

using testing::spin_until;

// Drives the real window through the shell: two made-up agents go into the model, the window is
// opened and measured, then closed again.
TEST(AgentsWindow, SizedFromItsRowsOverMainAndClosedWithItsState) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  // Remembered because the context may only be released at the end if this call took it.
  const bool owned = g_main_context_acquire(nullptr);
  testing::TempDir dir;
  Runtime rt(2, 1);
  auto windows = std::make_shared<WindowSet>(nullptr, webkit_web_context_get_default(),
                                             [](PageCall, CallReply) {});
  ASSERT_TRUE(windows->open(WindowSpec{
      .label = "main", .url = "about:blank", .title = "Tessellon", .width = 900, .height = 700}));
  GtkWindow* main = windows->window("main");
  // Away from the screen's corner, so that centring over `main` differs from centring at the
  // origin.
  gtk_window_move(main, 60, 40);
  gtk_window_present(main);
  // The frame measured below needs the window's GDK window, so `main` must be on screen first.
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(main)); }));

  shell::ShellInit init;
  init.app = shell::AppHandle{rt.executor(), rt.blocking_executor(), "1.0.0", windows};
  init.settings_file = std::make_unique<shell::SettingsFile>(dir.path() / "settings.json");
  init.shell_origins = {"tessellon-app://localhost"};
  auto shell = shell::Shell::create(std::move(init));
  shell->agents_desk.set(std::make_shared<shell::AgentsDesk>(
      shell::AgentsDesk{std::make_shared<AgentsWindows>(windows), {}}));
  {
    // The enclosing block ends the lock before the agents window is opened.
    auto model = shell->model.lock();
    model->agents_hold = shell::agents_hold::Restart{"2.0.0"};
    model->running_agents = {{"a", "Agent a", "t", "Design", {}, {}, {}},
                             {"b", "Agent b", "t", std::nullopt, {}, {}, "local"}};
  }
  shell::open_agents_window(shell);
  GtkWindow* agents = nullptr;
  ASSERT_TRUE(spin_until([&] {
    // Looked up anew each turn, since the window may not exist yet.
    agents = windows->window(kAgentsLabel);
    return agents && gtk_widget_get_mapped(GTK_WIDGET(agents));
  }));
  EXPECT_EQ(gtk_window_get_transient_for(agents), main);
  EXPECT_FALSE(gtk_window_get_resizable(agents));
  EXPECT_EQ(gtk_window_get_type_hint(agents), GDK_WINDOW_TYPE_HINT_DIALOG);
  // Two rows in two groups: 2 × 44 + 2 × 30 + 268.
  const int height = 2 * 44 + 2 * 30 + 268;
  int w = 0, h = 0;
  // The size settles only as the main loop runs, with 88 + 60 + 268 = 416 as the height to reach;
  // on failure the last size seen is printed.
  ASSERT_TRUE(spin_until([&] {
    gtk_window_get_size(agents, &w, &h);
    return w == 520 && h == height;
  })) << w << "x" << h;
  GdkRectangle main_frame{};
  gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(main)), &main_frame);
  int x = 0, y = 0;
  gtk_window_get_position(agents, &x, &y);
  // With an undecorated 900 × 700 frame at 60, 40 this gives x = 60 + 190 = 250 and y = 40 + 142 =
  // 182.
  EXPECT_EQ(x, main_frame.x + (main_frame.width - 520) / 2);
  EXPECT_EQ(y, main_frame.y + (main_frame.height - height) / 2);

  // The reason for holding is withdrawn before the window is closed.
  shell->model.lock()->agents_hold.reset();
  shell::close_agents_window(*shell);
  EXPECT_TRUE(spin_until([&] { return windows->window(kAgentsLabel) == nullptr; }));
  EXPECT_FALSE(shell->model.lock()->agents_window_hold);
  // The shell and the windows go while the main context is still held and before `rt`, whose
  // executors the shell was given.
  shell.reset();
  windows.reset();
  if (owned) g_main_context_release(nullptr);
}

}  // namespace
}  // namespace tessellon::platform
