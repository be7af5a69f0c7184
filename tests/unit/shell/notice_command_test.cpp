// The page's notice buttons against a desk with a fake window host.
#include "shell/menu/notice_command.hpp"

#include <gtest/gtest.h>

#include "shell/core/maker_links.hpp"
#include "shell/notice/notice.hpp"
#include "shell_test_support.hpp"

namespace tessellon::shell {
namespace {

// Plays a window host whose main window is there, showing, focused and in front, so nothing about
// main gives the desk a reason to hold a notice back. The whole state is `open`: creating the
// notice window sets it, closing clears it, and the tests read it directly.
class OpenWindowHost final : public NoticeHost {
 public:
  // Runs the work inside the call, so whatever the desk posts is finished before the next line of
  // a test checks it.
  void post(std::function<void()> work) override { work(); }
  bool main_exists() override { return true; }
  bool main_showing() override { return true; }
  bool app_is_in_front() override { return true; }
  bool main_focused() override { return true; }
  bool main_fullscreen() override { return false; }
  std::expected<WindowRect, std::string> main_rect() override { return WindowRect{0, 0, 900, 700}; }
  std::optional<double> notice_height() override {
    // With no window there is no height to report. Once open, 54 is the height of a one-line note
    // without a button.
    if (!open) return std::nullopt;
    return 54;
  }
  bool notice_exists() override { return open; }
  std::expected<void, std::string> create_notice(const WindowRect&) override {
    open = true;
    return {};
  }
  std::expected<void, std::string> resize_notice(double, double) override { return {}; }
  std::expected<void, std::string> move_notice(double, double) override { return {}; }
  void close_notice() override { open = false; }
  void send_desktop_notification(const std::string&, const std::optional<std::string>&) override {}
  bool open = false;
};

struct NoticeCommandTest : ::testing::Test {
  // The body runs after `h`, `host` and `desk` are built, although they are declared further down.
  // Boot must be Ready or the desk keeps the window shut, and the desk must be set on the shell
  // because the functions under test are handed nothing but the shell.
  NoticeCommandTest() {
    lock_shell_state(*h.shell)->boot_phase = BootPhase::Ready;
    h.shell->notice_desk.set(desk);
  }
  std::vector<std::string> link_events() {
    std::vector<std::string> found;
    for (const auto& event : h.usage->queued_events()) {
      if (event.name == "link.opened") found.push_back(event.name);
    }
    return found;
  }
  testing::ShellHarness h;
  std::shared_ptr<OpenWindowHost> host = std::make_shared<OpenWindowHost>();
  // Built from `host`, so it has to stay declared after it. The one-hour auto-dismiss keeps the
  // timer from clearing a plain note, which would make a test pass for the wrong reason.
  std::shared_ptr<NoticeDesk> desk =
      NoticeDesk::create(host, NoticeTiming{.auto_dismiss = std::chrono::hours(1)});
};

TEST_F(NoticeCommandTest, AnAddressLinkIsRecordedAndClearsTheNotice) {
  desk->show_notice(
      h.shell,
      new_notice("Tessellon updated",
                 NoticeLink{"What’s new", notice_action::OpenUrl{std::string(kDownloadUrl)}}));
  // Without this stop, the later check that the window is closed would also pass for a window that
  // had never opened.
  ASSERT_TRUE(host->open);
  run_notice_action(h.shell);
  EXPECT_FALSE(lock_shell_state(*h.shell)->current_notice.has_value());
  EXPECT_FALSE(host->open);
  EXPECT_EQ(link_events().size(), 1u);
}

TEST_F(NoticeCommandTest, AnUnsafeAddressFromUpdateDataIsNotOpened) {
  testing::LogCapture logs;
  // A `file:` address takes the same route as the web address in the test above, but ends in a
  // logged warning. The notice still goes away, so a refused link does not leave a dead button on
  // screen.
  desk->show_notice(h.shell,
                    new_notice("Tessellon updated",
                               NoticeLink{"What’s new", notice_action::OpenUrl{"file:///etc/passwd"}}));
  run_notice_action(h.shell);
  EXPECT_TRUE(logs.contains("warning: refused to open the notice's address in the browser"));
  EXPECT_FALSE(lock_shell_state(*h.shell)->current_notice.has_value());
}

TEST_F(NoticeCommandTest, WithoutALinkTheNoticeIsClearedAndNothingIsRecorded) {
  desk->show_notice(h.shell, new_notice("Copied"));
  run_notice_action(h.shell);
  EXPECT_FALSE(lock_shell_state(*h.shell)->current_notice.has_value());
  EXPECT_TRUE(link_events().empty());
}

TEST_F(NoticeCommandTest, UpdateActionsClearTheNoticeAndRunTheirWork) {
  struct Case {
    NoticeAction action;
    NoticeStage stage;
    std::optional<std::string> line;    // what the spawned work logs once it ends
    std::optional<std::string> notice;  // what it shows then
  };
  // Without an updater key a download and a check both end with the notice that says so.
  const Case cases[] = {
      {notice_action::Download{}, NoticeStage::Available,
       "info: download from the prompt: NotConfigured", "Updates unavailable"},
      {notice_action::Retry{}, NoticeStage::Failed, std::nullopt, "Updates unavailable"},
      {notice_action::Restart{}, NoticeStage::Ready, std::nullopt, std::nullopt},
  };
  // The cases share one harness, so each round has to end with no notice left, or the next one
  // would start with the wrong one in place.
  for (const auto& c : cases) {
    testing::LogCapture logs;
    Notice offer = new_notice("Update", NoticeLink{"Go", c.action});
    offer.stage = c.stage;
    desk->show_notice(h.shell, std::move(offer));
    run_notice_action(h.shell);
    // Checked before the io context runs: the offer is cleared within the call itself, while the
    // rest of the work is still queued.
    EXPECT_FALSE(lock_shell_state(*h.shell)->current_notice.has_value());
    // The work, but not the hour-long auto-dismiss of a notice it shows.
    h.io.restart();
    // A handler may queue another one, so polling goes on until a pass runs nothing. Poll does not
    // wait for timers that are not yet due.
    while (h.io.poll() > 0) {
    }
    if (c.line) {
      EXPECT_TRUE(logs.contains(*c.line));
    }
    const auto shown = lock_shell_state(*h.shell)->current_notice;
    // Compares optionals, so an expected `nullopt` demands that no notice is showing, as after
    // Restart.
    EXPECT_EQ(shown ? std::optional(shown->title) : std::nullopt, c.notice);
    dismiss_notice(h.shell);
    for (const auto& line : logs.lines()) EXPECT_EQ(line.find("not available"), std::string::npos);
  }
}

TEST_F(NoticeCommandTest, DismissAndFitReachTheDesk) {
  desk->show_notice(h.shell, new_notice("Copied"));
  // Heights round up: 120.4 is stored as 121. The -1 that follows is refused and leaves the 121 in
  // place.
  fit_notice(h.shell, 120.4);
  EXPECT_EQ(lock_shell_state(*h.shell)->notice_measured_height, 121);
  fit_notice(h.shell, -1);
  EXPECT_EQ(lock_shell_state(*h.shell)->notice_measured_height, 121);
  dismiss_notice(h.shell);
  EXPECT_FALSE(lock_shell_state(*h.shell)->current_notice.has_value());
  EXPECT_FALSE(host->open);
}

}  // namespace
}  // namespace tessellon::shell
