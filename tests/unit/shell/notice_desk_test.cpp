// The notice's life against a fake window host: desktop notifications, when the window opens,
// its growth and fit, and the auto-dismiss of plain notes.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>

#include "desktop/download_file.hpp"
#include "desktop/download_leftovers.hpp"
#include "fake_notice_host.hpp"
#include "shell/notice/notice.hpp"
#include "shell/notice/settings_save_report.hpp"
#include "shell_test_support.hpp"

namespace tessellon::shell {
namespace {

using namespace std::chrono_literals;

using testing::FakeNoticeHost;

// Here the tests call the desk directly, so it is not set on the shell unless a test needs that.
// The 30 ms auto-dismiss is short enough to wait out in a test.
struct NoticeDeskTest : ::testing::Test {
  NoticeDeskTest() { lock_shell_state(*h.shell)->boot_phase = BootPhase::Ready; }
  testing::ShellHarness h;
  std::shared_ptr<FakeNoticeHost> host = std::make_shared<FakeNoticeHost>();
  std::shared_ptr<NoticeDesk> desk = NoticeDesk::create(host, NoticeTiming{.auto_dismiss = 30ms});
  // Returns a copy taken under the lock, so a test can look at the notice without holding the
  // state while it calls the desk.
  std::optional<Notice> current() { return lock_shell_state(*h.shell)->current_notice; }
};

Notice notifying(std::string title) {
  Notice n = new_notice(std::move(title));
  n.body = "Body";
  n.notify = true;
  return n;
}

TEST_F(NoticeDeskTest, DesktopNotificationGoesOutOncePerTextOnlyWhileAwayFromTheApp) {
  // In front, nothing is sent, and the text must not count as used up either: the same text goes
  // out on the next call, once the app is away. The third call repeats it and adds nothing.
  host->in_front = true;
  desk->show_notice(h.shell, notifying("Tessellon updated"));
  EXPECT_TRUE(host->sent.empty());
  host->in_front = false;
  desk->show_notice(h.shell, notifying("Tessellon updated"));
  desk->show_notice(h.shell, notifying("Tessellon updated"));
  EXPECT_EQ(host->sent, (std::vector<std::string>{"Tessellon updated|Body"}));
  // This one does not ask for a notification, so the count stays at 1 even though the app is away
  // and the text is new.
  desk->show_notice(h.shell, new_notice("Plain"));
  EXPECT_EQ(host->sent.size(), 1u);
  EXPECT_EQ(host->asked_off_main, 0);
}

TEST_F(NoticeDeskTest, NoWindowBeforeBootIsReadyOrWhileMainIsHidden) {
  // Two conditions are tried one at a time: first boot not ready with main showing, then boot
  // ready with main hidden. The notice is kept through both, and opens with its title intact once
  // neither stands in the way.
  lock_shell_state(*h.shell)->boot_phase = BootPhase::Running;
  desk->show_notice(h.shell, new_notice("Early"));
  EXPECT_EQ(host->created, 0);
  lock_shell_state(*h.shell)->boot_phase = BootPhase::Ready;
  host->showing = false;
  desk->open_notice_window(h.shell);
  EXPECT_EQ(host->created, 0);
  host->showing = true;
  desk->open_notice_window(h.shell);
  ASSERT_TRUE(host->window);
  // Right and bottom margins are 16: 584 + 400 + 16 = 1000 and 630 + 54 + 16 = 700, the right and
  // bottom edges of main.
  EXPECT_EQ(*host->window, (WindowRect{584, 630, 400, 54}));
  EXPECT_EQ(current()->title, "Early");
}

// The settings file could not be written at start (a read-only configuration folder): the user
// hears of it at once, while the first run's pages still show, as after any later save.
TEST_F(NoticeDeskTest, AFailedSettingsSaveShowsBeforeBootIsReady) {
  // The report is given the shell and no desk, so it can reach this one only through the shell.
  h.shell->notice_desk.set(desk);
  lock_shell_state(*h.shell)->boot_phase = BootPhase::Running;
  host->showing = false;
  report_settings_save(*h.shell, std::unexpected(std::make_error_code(std::errc::read_only_file_system)),
                       spdlog::level::warn);
  EXPECT_EQ(host->created, 0);
  // `main` shows (it gains focus): the waiting notice opens.
  host->showing = true;
  // Boot is still Running here, which would hold back an ordinary notice. The settings notice
  // opens as soon as main shows.
  desk->open_notice_window(h.shell);
  EXPECT_EQ(host->created, 1);
  EXPECT_EQ(current()->title, kSettingsNotSavedTitle);
  // Clears the first notice, so the second report has to open a new window and the count goes from
  // 1 to 2.
  desk->dismiss_current_notice(h.shell);
  report_settings_save(*h.shell, std::unexpected(std::make_error_code(std::errc::read_only_file_system)));
  EXPECT_EQ(host->created, 2);
}

TEST_F(NoticeDeskTest, GrowsAtOnceAndFollowsTheMeasuredHeight) {
  desk->show_notice(h.shell, new_notice("Short"));
  ASSERT_EQ(host->window->height, 54);
  // The link adds a button row, which takes the estimate from 54 to 54 + 42 = 96. The window grows
  // to that before any measured height arrives, and its top moves up so that the 16 margin below
  // it stays.
  Notice taller = new_notice("Taller", NoticeLink{"Open", notice_action::Retry{}});
  desk->show_notice(h.shell, taller);
  EXPECT_EQ(host->window->height, 96);
  EXPECT_EQ(host->window->y, 700 - 96 - 16);
  // The measured height replaces the estimate and may be smaller: 60.2 rounds up to 61, so the
  // window shrinks from 96.
  desk->fit_notice_window(h.shell, 60.2);
  EXPECT_EQ(host->window->height, 61);
  // Changed behind the desk's back: any resize would overwrite the 10, so finding it unchanged
  // proves that none took place.
  host->window->height = 10;  // a second fit to the stored value places nothing
  desk->fit_notice_window(h.shell, 61);
  EXPECT_EQ(host->window->height, 10);
  desk->fit_notice_window(h.shell, -1);
  EXPECT_EQ(lock_shell_state(*h.shell)->notice_measured_height, 61);
}

TEST_F(NoticeDeskTest, OnlyTheLastPlainNoteIsDismissedByItself) {
  desk->show_notice(h.shell, new_notice("First"));
  desk->show_notice(h.shell, new_notice("Second"));
  // Half the dismiss time: the second note must still be there. The 200 ms run after it goes well
  // past the 30 ms, so by then both the note and its window are gone.
  h.io.run_for(15ms);
  EXPECT_EQ(current()->title, "Second");
  h.io.run_for(200ms);
  EXPECT_FALSE(current().has_value());
  EXPECT_FALSE(host->window.has_value());
}

TEST_F(NoticeDeskTest, AgentsNoticesCannotBeDismissedAndUpdateNoticesAreRemembered) {
  {
    // The inner block lets go of the lock before the desk is called, since the desk needs the same
    // state.
    auto model = lock_shell_state(*h.shell);
    model->agents_hold = agents_hold::Finish{"2.0.0", "1.9.0"};
  }
  ASSERT_TRUE(desk->show_agents_notice(h.shell));
  // No agents are running here, so the Finish hold is worded as work under way. With agents
  // running the same hold reads "Finish updating".
  EXPECT_EQ(current()->title, "Finishing the update…");
  // The call is accepted but changes nothing: a notice about the hold stays for as long as the
  // hold does.
  desk->dismiss_current_notice(h.shell);
  EXPECT_EQ(current()->title, "Finishing the update…");

  lock_shell_state(*h.shell)->agents_hold.reset();
  // The dismissal below is remembered as a pair: the version comes from this status, 2.1.0, and
  // the stage from the notice itself.
  lock_shell_state(*h.shell)->update_status = update_status::Available{"2.1.0"};
  Notice offer = new_notice("Update available");
  offer.stage = NoticeStage::Available;
  desk->show_notice(h.shell, offer);
  desk->show_updated_notice(h.shell, "2.0.0");  // waits behind the offer
  EXPECT_EQ(current()->title, "Update available");
  desk->dismiss_current_notice(h.shell);
  EXPECT_EQ(lock_shell_state(*h.shell)->dismissed_update_notice,
            (DismissedUpdateNotice{"2.1.0", NoticeStage::Available}));
  EXPECT_EQ(current()->title, "Tessellon updated");
  EXPECT_EQ(current()->body, "You’re now on Tessellon 2.0.0.");
}

// A kept download's notice is one the user must see: when it gives way to an update offer, or a
// later notice replaces it before its window showed it, it shows once what was in its way is
// gone, and only then does the download's record say told (until then each start tells again).
TEST(NoticeUntilSeen, AKeptDownloadIsToldOnlyOnceItsNoticeHasShownAfterWhatWasInItsWay) {
  // Built anew for each case, so a hold-up from one cannot leak into the next. The hour-long
  // auto-dismiss leaves the explicit dismissal as what moves the notices along.
  struct Stage {
    testing::ShellHarness h;
    std::shared_ptr<FakeNoticeHost> host = std::make_shared<FakeNoticeHost>();
    std::shared_ptr<NoticeDesk> desk = NoticeDesk::create(host, NoticeTiming{.auto_dismiss = 1h});
    std::string title() {
      auto model = lock_shell_state(*h.shell);
      return model->current_notice ? model->current_notice->title : "";
    }
  };
  struct Case {
    std::string label;
    std::function<void(Stage&)> before;  // what is in the way when the notice comes
    std::function<void(Stage&)> after;   // what comes after it
    std::string in_the_way;              // the notice shown in its place
  };
  const auto offer = [] {
    Notice notice = new_notice("Update available");
    notice.stage = NoticeStage::Available;
    notice.update = true;
    return notice;
  };
  // In the first two cases a guarded notice is already showing, so the download's notice has to
  // wait from the start. In the last two it becomes current while its window cannot open, and is
  // then replaced without having been seen.
  const Case cases[] = {
      {"an update offer keeps its place",
       [&](Stage& s) { s.desk->show_notice(s.h.shell, offer()); }, [](Stage&) {},
       "Update available"},
      {"a download in progress keeps its place",
       [](Stage& s) {
         Notice progress = new_notice("Downloading Tessellon 2.0.0");
         progress.has_progress = true;
         s.desk->show_notice(s.h.shell, progress);
       },
       [](Stage&) {}, "Downloading Tessellon 2.0.0"},
      {"a note replaces it before boot is ready",
       [](Stage& s) { lock_shell_state(*s.h.shell)->boot_phase = BootPhase::Running; },
       [](Stage& s) {
         s.desk->show_notice(s.h.shell, new_notice("Connected"));
         lock_shell_state(*s.h.shell)->boot_phase = BootPhase::Ready;
         s.desk->open_notice_window(s.h.shell);
       },
       "Connected"},
      {"an update offer replaces it while main is hidden",
       [](Stage& s) { s.host->showing = false; },
       [&](Stage& s) {
         // Clearing update notices and then showing an offer must not lose the unseen download
         // notice, which has to come back after the dismissal.
         s.desk->clear_update_notice(s.h.shell);
         s.desk->show_notice(s.h.shell, offer());
         s.host->showing = true;
         s.desk->open_notice_window(s.h.shell);
       },
       "Update available"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Stage s;
    lock_shell_state(*s.h.shell)->boot_phase = BootPhase::Ready;
    const auto parts = s.h.dir.path() / "parts";
    auto folder = desktop::make_part_folder(parts);
    ASSERT_TRUE(folder);
    std::ofstream(*folder / "cut-off.zip") << "whole";
    ASSERT_TRUE(desktop::record_kept(*folder, "cut-off.zip"));
    // Counts kept downloads whose record does not yet say told. It is called before the notice
    // shows and again after, so the sweep must leave the kept folder in place: `record_told` still
    // writes into it between the two calls.
    const auto untold = [&] {
      return desktop::remove_leftover_part_folders(parts, std::chrono::system_clock::now() + 1h)
          .untold.size();
    };
    c.before(s);
    // The callback marks the download as told and must run when the notice is really seen, not
    // when it is handed over. It captures `folder` by reference, which is sound because `folder`
    // outlives every call made in this round.
    s.desk->show_until_seen(s.h.shell, new_notice("A download finished as Tessellon quit."),
                            [&] { ASSERT_TRUE(desktop::record_told(*folder)); });
    c.after(s);
    EXPECT_EQ(s.title(), c.in_the_way);
    // Still 1: the callback has not run while another notice holds the place.
    EXPECT_EQ(untold(), 1u);
    s.desk->dismiss_current_notice(s.h.shell);
    EXPECT_EQ(s.title(), "A download finished as Tessellon quit.");
    ASSERT_TRUE(s.host->window);
    EXPECT_EQ(untold(), 0u);
    // Once shown, the notice must leave the queue, or the next dismissal would bring it up a
    // second time.
    EXPECT_TRUE(lock_shell_state(*s.h.shell)->waiting_notices.empty());
  }
}

TEST(AgentsNotice, WordsTheHold) {
  ShellModel model;
  // A hold alone is not enough: a Restart hold with no running agents still gives no notice. With
  // agents the title carries their count, singular for one.
  EXPECT_FALSE(agents_notice(model));
  model.agents_hold = agents_hold::Restart{"2.0.0"};
  EXPECT_FALSE(agents_notice(model));
  model.running_agents.resize(1);
  EXPECT_EQ(agents_notice(model)->title, "Update waiting for 1 agent");
  model.running_agents.resize(3);
  EXPECT_EQ(agents_notice(model)->title, "Update waiting for 3 agents");
  model.agents_hold = agents_hold::Finish{"2.0.0", "1.9.0"};
  auto finish = agents_notice(model);
  EXPECT_EQ(finish->title, "Finish updating");
  EXPECT_EQ(finish->body,
            "Tessellon 2.0.0 is installed, but the local service still runs 1.9.0 for your 3 "
            "running agents.");
  EXPECT_TRUE(finish->notify);
  // After the agents window has been opened, the title goes back to the waiting wording, while the
  // stage stays FinishUpdating because the hold itself has not changed.
  model.agents_window_opened = true;
  EXPECT_EQ(agents_notice(model)->stage, NoticeStage::FinishUpdating);
  EXPECT_EQ(agents_notice(model)->title, "Update waiting for 3 agents");
}

}  // namespace
}  // namespace tessellon::shell
