// The notice's pure rules: its text, height, fit, placement and which notice wins.
#include "shell/notice/notice_rules.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tessellon::shell {
namespace {

Notice with_body(std::string title, std::string body) {
  Notice n = new_notice(std::move(title));
  n.body = std::move(body);
  return n;
}

// Makes a notice with a button at the given stage. The title is the same "Update" each time, which
// matters where the show rules compare titles. Passing `update` as false gives a notice that is
// not of the update kind.
Notice staged(NoticeStage stage, bool update = true) {
  Notice n = new_notice("Update", NoticeLink{"Go", notice_action::Restart{}});
  n.stage = stage;
  n.update = update;
  return n;
}

TEST(NoticeText, JoinsTitleAndBodyBySentence) {
  struct Case {
    Notice notice;
    std::string text;
  };
  // A full stop, exclamation mark or question mark ends the title as it is; anything else gets a
  // full stop added. The ellipsis does not count as an ending, hence "Saved…. x", and an empty
  // title still gets its stop. Without a body nothing is added.
  const Case cases[] = {
      {new_notice("Saved"), "Saved"},
      {with_body("Saved.", "All good"), "Saved. All good"},
      {with_body("Done!", "Yes"), "Done! Yes"},
      {with_body("Really?", "Yes"), "Really? Yes"},
      {with_body("Saved", "All good"), "Saved. All good"},
      {with_body("", "Body"), ". Body"},
      {with_body("Saved…", "x"), "Saved…. x"},
  };
  for (const auto& c : cases) EXPECT_EQ(notice_text(c.notice), c.text) << c.notice.title;
}

TEST(NoticeHeight, CountsCodePointsNotBytes) {
  // Empty text still takes one line, so a height never loses its first row.
  EXPECT_EQ(wrapped_line_count("", 36), 1.0);
  EXPECT_EQ(wrapped_line_count(std::string(36, 'a'), 36), 1.0);
  EXPECT_EQ(wrapped_line_count(std::string(37, 'a'), 36), 2.0);
  std::string dots;
  for (int i = 0; i < 36; ++i) dots += "…";  // 3 bytes each
  // These 36 characters are 108 bytes; counting bytes would give 108 / 36 = 3 lines.
  EXPECT_EQ(wrapped_line_count(dots, 36), 1.0);
}

TEST(NoticeHeight, EstimatesFromTextLinkAndKind) {
  Notice link_note = new_notice(std::string(10, 'a'), NoticeLink{"Open", notice_action::Retry{}});
  Notice progress = new_notice("Downloading");
  progress.has_progress = true;
  Notice agents = staged(NoticeStage::AgentsRunning, false);
  Notice finish = staged(NoticeStage::FinishUpdating, true);
  Notice long_body = with_body("t", std::string(5000, 'b'));
  struct Case {
    const char* what;
    Notice notice;
    double height;
  };
  // A one-line title takes 54 and a second title line adds 20. A body of 39 characters wraps to
  // two lines of 19 plus a gap of 4, so 54 + 38 + 4 = 96. A button row or progress bar adds 42,
  // and the update notices here add 66 more: 54 + 42 + 66 = 162.
  const Case cases[] = {
      {"36-character title", new_notice(std::string(36, 'a')), 54},
      {"37-character title", new_notice(std::string(37, 'a')), 74},
      {"empty title", new_notice(""), 54},
      {"title and body", with_body("a", std::string(39, 'b')), 54 + 2 * 19 + 4},
      {"link on a note", link_note, 54 + 42},
      {"progress", progress, 54 + 42},
      {"agents stage hides the button row", agents, 54},
      {"an update kind keeps it", finish, 54 + 42 + 66},
      {"update offer", staged(NoticeStage::Available), 54 + 42 + 66},
      {"never above 480", long_body, 480},
  };
  for (const auto& c : cases) EXPECT_EQ(estimate_notice_height(c.notice), c.height) << c.what;
}

TEST(NoticeFit, AcceptsOnlyFinitePositiveHeights) {
  const double inf = std::numeric_limits<double>::infinity();
  // Zero, negative, infinite and not-a-number heights give no value at all, rather than being
  // forced to the nearest limit.
  for (double bad : {0.0, -3.0, std::nan(""), inf, -inf}) {
    EXPECT_FALSE(fitted_notice_height(bad).has_value()) << bad;
  }
  // Rounds up first, then keeps the result within 44 to 480: 43.2 becomes 44, 480.5 becomes 481
  // and is cut to 480, and 1 is raised to 44.
  EXPECT_EQ(fitted_notice_height(43.2), 44);
  EXPECT_EQ(fitted_notice_height(100.01), 101);
  EXPECT_EQ(fitted_notice_height(480.5), 480);
  EXPECT_EQ(fitted_notice_height(1), 44);
}

TEST(NoticePlacement, SitsAtMainsCornerAndNeverOutsideItsTopLeft) {
  // The left edge is 100 + 1200 - 400 - 16 = 884 and the top edge 50 + 800 - 90 - 16 = 744.
  EXPECT_EQ(notice_rect({100, 50, 1200, 800}, 90), (WindowRect{884, 744, 400, 90}));
  // Narrower than 416: the left edges meet.
  EXPECT_EQ(notice_rect({100, 50, 300, 800}, 90).x, 100);
  // Lower than the notice: the top edges meet.
  EXPECT_EQ(notice_rect({0, 20, 1000, 60}, 90).y, 20);
  // A value that is not a number gives way to the other operand.
  EXPECT_EQ(notice_rect({0, 0, std::nan(""), 500}, 44).x, 0);
}

TEST(NoticeShow, GuardedUpdateNoticesKeepTheirPlaceAgainstPlainNotes) {
  Notice downloading = new_notice("Downloading");
  downloading.has_progress = true;
  Notice plain = new_notice("Saved");
  struct Case {
    const char* what;
    std::optional<Notice> current;
    Notice incoming;
    bool show;
    bool log_it;
  };
  // A plain note loses to an offer, a failure or a running download, but not to the agents notice.
  // Logging follows the title: the second offer replaces the first unlogged because both are
  // called "Update", and repeating "Saved" shows again without a log line.
  const Case cases[] = {
      {"nothing current", std::nullopt, plain, true, true},
      {"plain over an offer", staged(NoticeStage::Available), plain, false, false},
      {"plain over a failure", staged(NoticeStage::Failed), plain, false, false},
      {"plain over a download", downloading, plain, false, false},
      {"plain over agents", staged(NoticeStage::AgentsRunning), plain, true, true},
      {"offer over an offer", staged(NoticeStage::Available), staged(NoticeStage::Ready), true,
       false},
      {"same title", plain, plain, true, false},
      {"new title", plain, new_notice("Other"), true, true},
  };
  for (const auto& c : cases) {
    auto d = decide_show(c.current, c.incoming);
    EXPECT_EQ(d.show, c.show) << c.what;
    EXPECT_EQ(d.log_it, c.log_it) << c.what;
  }
}

TEST(NoticeShow, DesktopNotificationOncePerTextAndNeverInFront) {
  std::set<std::string> notified;
  // A refusal because the app is in front must leave the set empty; recording the text here would
  // silence the claim made later, when the user is away.
  EXPECT_FALSE(claim_desktop_notification(notified, "Tessellon updated", true));
  EXPECT_TRUE(notified.empty());
  EXPECT_TRUE(claim_desktop_notification(notified, "Tessellon updated", false));
  EXPECT_FALSE(claim_desktop_notification(notified, "Tessellon updated", false));
  EXPECT_TRUE(claim_desktop_notification(notified, "Finish updating", false));
}

}  // namespace
}  // namespace tessellon::shell
