// The notice window in real GTK windows under Xvfb: where it opens beside `main`, that it grows
// with the page's measurement, and that it never takes the focus from `main`.
#include "platform/notice_window.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/window_set.hpp"
#include "runtime/runtime.hpp"
#include "shell/core/settings_file.hpp"
#include "shell/notice/notice.hpp"
#include "e2e/spin.hpp"

namespace tessellon::platform {
namespace {

using namespace std::chrono_literals;

using testing::spin_for;
using testing::spin_until;

// The extents include any frame the window manager adds and are in root window coordinates, so two
// windows can be compared directly. The widget must already be realized, because before that it
// has no GdkWindow to ask.
GdkRectangle frame_of(GtkWindow* window) {
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(window)), &frame);
  return frame;
}

class NoticeWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here leaves SetUp at once, yet TearDown still runs, so it has to cope with null
    // pointers and an unowned context.
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    owned_ = g_main_context_acquire(nullptr);
    // The process id and the test name keep parallel runs and neighbouring tests out of each
    // other's folder.
    dir_ = std::filesystem::temp_directory_path() /
           ("notice-window-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);

    // Calls from the page are dropped without a reply.
    windows_ = std::make_shared<WindowSet>(nullptr, webkit_web_context_get_default(),
                                           [](PageCall, CallReply) {});
    ASSERT_TRUE(windows_->open(WindowSpec{
        .label = "main", .url = "about:blank", .title = "Tessellon", .width = 900, .height = 700}));
    main_ = windows_->window("main");
    gtk_window_move(main_, 60, 40);
    gtk_window_present(main_);
    // The tests assert that `main` is still active after a notice appears, which proves nothing
    // unless it had the focus first.
    ASSERT_TRUE(spin_until([&] {
      return gtk_widget_get_mapped(GTK_WIDGET(main_)) && gtk_window_is_active(main_);
    })) << "main never got the focus";

    shell::ShellInit init;
    init.app = shell::AppHandle{rt_.executor(), rt_.blocking_executor(), "1.0.0", windows_};
    init.settings_file = std::make_unique<shell::SettingsFile>(dir_ / "settings.json");
    init.shell_origins = {"tessellon-app://localhost"};
    shell_ = shell::Shell::create(std::move(init));
    shell_->model.lock()->boot_phase = shell::BootPhase::Ready;
    // With an hour before auto-dismissal, a notice goes away during a test only when the test
    // clears it.
    desk_ = shell::NoticeDesk::create(
        std::make_shared<NoticeWindowHost>(windows_, nullptr, "about:blank"),
        shell::NoticeTiming{.auto_dismiss = std::chrono::hours(1)});
  }

  void TearDown() override {
    // The desk's host and the shell's app handle each got a copy of `windows_`, so both go before
    // the fixture drops its own reference.
    desk_.reset();
    shell_.reset();
    windows_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    if (owned_) g_main_context_release(nullptr);
  }

  // Turns the main loop until the notice is mapped, since its geometry means little earlier. The
  // result is null if no such window existed at the last look.
  GtkWindow* shown_notice() {
    GtkWindow* notice = nullptr;
    spin_until([&] {
      notice = windows_->window(kNoticeLabel);
      return notice && gtk_widget_get_mapped(GTK_WIDGET(notice));
    });
    return notice;
  }

  bool owned_ = false;
  std::filesystem::path dir_;
  // Declared before `shell_`, which is given its executors, so it is destroyed after it.
  Runtime rt_{2, 1};
  std::shared_ptr<WindowSet> windows_;
  GtkWindow* main_ = nullptr;
  shell::ShellRef shell_;
  std::shared_ptr<shell::NoticeDesk> desk_;
};

TEST_F(NoticeWindowTest, OpensAtTheCornerOfMainWithoutTakingTheFocus) {
  desk_->show_notice(shell_, shell::new_notice("Copied"));
  GtkWindow* notice = shown_notice();
  ASSERT_NE(notice, nullptr);
  spin_for(300ms);  // give a stray focus change the time to arrive

  const GdkRectangle main = frame_of(main_);
  const GdkRectangle at = frame_of(notice);
  EXPECT_EQ(at.width, 400);
  EXPECT_EQ(at.height, 54);  // one title line: 20 + 34
  // The notice sits 16 pixels in from the right and bottom edges. For an undecorated 900x700
  // `main` at (60, 40) that gives x = 60 + 900 - 400 - 16 = 544 and y = 40 + 700 - 54 - 16 = 670.
  EXPECT_EQ(at.x, main.x + main.width - 400 - 16);
  EXPECT_EQ(at.y, main.y + main.height - 54 - 16);

  EXPECT_FALSE(gtk_window_get_decorated(notice));
  EXPECT_FALSE(gtk_window_get_resizable(notice));
  EXPECT_FALSE(gtk_window_get_accept_focus(notice));
  EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(notice));
  EXPECT_EQ(gtk_window_get_transient_for(notice), main_);
  EXPECT_FALSE(gtk_window_is_active(notice));
  EXPECT_TRUE(gtk_window_is_active(main_));
}

TEST_F(NoticeWindowTest, GrowsToTheMeasuredHeightAndKeepsItsBottomEdge) {
  desk_->show_notice(shell_, shell::new_notice("Copied"));
  GtkWindow* notice = shown_notice();
  ASSERT_NE(notice, nullptr);

  // A fractional measurement is rounded up, 150.2 to 151, so the last line is not cut off.
  desk_->fit_notice_window(shell_, 150.2);
  const GdkRectangle main = frame_of(main_);
  ASSERT_TRUE(spin_until([&] { return frame_of(notice).height == 151; }))
      << "height " << frame_of(notice).height;
  // The position has a wait of its own because the move may arrive after the resize. Growing from
  // 54 to 151 shifts the top up by 97 while the bottom gap stays 16.
  EXPECT_TRUE(spin_until([&] { return frame_of(notice).y == main.y + main.height - 151 - 16; }));
  EXPECT_EQ(frame_of(notice).x, main.x + main.width - 400 - 16);
  EXPECT_TRUE(gtk_window_is_active(main_));
}

TEST_F(NoticeWindowTest, ClearingTheNoticeClosesTheWindow) {
  desk_->show_notice(shell_, shell::new_notice("Copied"));
  ASSERT_NE(shown_notice(), nullptr);
  desk_->clear_notice(shell_);
  // Closing shows as the label no longer resolving to a window; the old pointer must not be used
  // to check it.
  EXPECT_TRUE(spin_until([&] { return windows_->window(kNoticeLabel) == nullptr; }));
}

}  // namespace
}  // namespace tessellon::platform
