// The update check's plain rules: what a feed answer leads to, the feed's address, the
// download's percent and the update notices.

#include <gtest/gtest.h>

#include "shell/updates/check_decision.hpp"
#include "shell/updates/download_progress.hpp"
#include "shell/updates/feed_address.hpp"
#include "shell/updates/update_notice_texts.hpp"

namespace tessellon::shell {
namespace {

using namespace std::chrono_literals;

// Only the version varies between records; the other fields are fixed fillers, so a case can tell
// which record came back by its version alone.
updater::UpdateRecord record(std::string version) {
  return {std::move(version), "", "", "https://x.example/b", "sig"};
}

// The feed's answer has three shapes: an error, a successful answer without a release, and a
// record. Each case names the outcome it expects; std::get throws on another alternative, so a
// wrong decision fails the test instead of passing unseen.
TEST(UpdateCheckDecision, FollowsTheTable) {
  using namespace check_step;
  const UpdateStatus up = update_status::UpToDate{};
  // Nothing downloaded.
  EXPECT_EQ(std::get<Fail>(decide_after_feed({}, up, std::unexpected("offline"), true)).message,
            "offline");
  // An empty optional is a successful answer with no release in it, so it must not end in Fail as
  // the error above does.
  EXPECT_TRUE(std::holds_alternative<NothingNew>(
      decide_after_feed({}, up, std::optional<updater::UpdateRecord>{}, true)));
  // The last argument alone separates this case from the next: true downloads the find at once,
  // false only offers it.
  EXPECT_EQ(std::get<Download>(decide_after_feed({}, up, record("1.3.0"), true)).record.version,
            "1.3.0");
  EXPECT_EQ(std::get<Offer>(decide_after_feed({}, up, record("1.3.0"), false)).record.version,
            "1.3.0");

  // 1.2.5 downloaded: a newer find downloads (whatever the download flag), anything else keeps it.
  const std::optional<std::string> d = "1.2.5";
  // The flag is false here, yet the outcome is Download, not the Offer that the same flag gave
  // with nothing downloaded.
  EXPECT_TRUE(std::holds_alternative<Download>(decide_after_feed(d, up, record("1.2.6"), false)));
  // Finding 1.2.5 again is not newer than the downloaded 1.2.5. The status was UpToDate, so the
  // decision carries a corrected one, Ready for 1.2.5.
  const auto same = std::get<KeepDownloaded>(decide_after_feed(d, up, record("1.2.5"), true));
  EXPECT_FALSE(same.warning);
  EXPECT_EQ(same.status, UpdateStatus(update_status::Ready{"1.2.5"}));
  // The status already says Ready for 1.2.5, so the decision carries no status; an empty one means
  // there is nothing to change.
  const auto none = std::get<KeepDownloaded>(decide_after_feed(
      d, update_status::Ready{"1.2.5"}, std::optional<updater::UpdateRecord>{}, true));
  EXPECT_FALSE(none.status);
  // With a build on disk a feed error becomes a warning instead of Fail, and the earlier
  // DownloadFailed status for 1.2.6 is not replaced.
  const auto failed = std::get<KeepDownloaded>(decide_after_feed(
      d, update_status::DownloadFailed{"1.2.6", "x"}, std::unexpected("down"), false));
  EXPECT_EQ(failed.warning, "app update check failed; the downloaded build stays: down");
  EXPECT_FALSE(failed.status);
}

TEST(UpdateFeedAddress, TakesAnAcceptableVariableElseTheBuiltInBase) {
  EXPECT_EQ(feed_base(std::nullopt).base, kBuiltInFeedBase);
  // A variable holding only blanks counts as unset, which is why it also gives no warning.
  EXPECT_EQ(feed_base("  ").base, kBuiltInFeedBase);
  EXPECT_FALSE(feed_base("  ").warning);
  // Blanks around the value are trimmed, but the slashes stay in the base. Plain http passes
  // because the host is this machine.
  const auto local = feed_base(" http://127.0.0.1:8080/// ");
  EXPECT_EQ(local.base, "http://127.0.0.1:8080///");
  EXPECT_FALSE(local.warning);
  // Joining the path drops all three trailing slashes, so the address has no empty segments. The
  // flag picks canary over stable.
  EXPECT_EQ(feed_endpoint(local.base, false), "http://127.0.0.1:8080/desktop/stable/latest.json");
  EXPECT_EQ(feed_endpoint("https://r.example", true),
            "https://r.example/desktop/canary/latest.json");

  // The same scheme on a remote host is refused: the built-in base is used, and the warning names
  // both the refused and the chosen address.
  const auto plain = feed_base("http://releases.example.com");
  EXPECT_EQ(plain.base, kBuiltInFeedBase);
  EXPECT_EQ(plain.warning,
            "TESSELLON_RELEASES_URL must be https (http only on this machine): "
            "http://releases.example.com; using https://releases.tessellon.dev");
  // The warning shows *** in place of the user and password, so a login put in the variable is not
  // repeated in the message.
  const auto login = feed_base("https://user:pw@releases.example.com");
  EXPECT_EQ(login.warning,
            "TESSELLON_RELEASES_URL must not name a user or password: "
            "https://***@releases.example.com; using https://releases.tessellon.dev");
  // Only the start of the message is compared. The first operand keeps the test from reading
  // through an empty optional.
  const auto junk = feed_base("::nonsense::");
  EXPECT_TRUE(junk.warning && junk.warning->starts_with("TESSELLON_RELEASES_URL is not a URL: "));

  // The match is exact and case-sensitive: "Canary" is not a prerelease channel, and neither is an
  // empty name.
  const std::pair<std::string_view, bool> channels[] = {
      {"beta", true}, {"canary", true}, {"Canary", false}, {"stable", false}, {"", false}};
  for (const auto& [channel, pre] : channels) {
    EXPECT_EQ(is_prerelease_channel(channel), pre) << channel;
  }
}

// on_chunk takes the size of the new chunk, not the running total. It adds the sizes up and
// returns a percent only when the whole number differs from the last one returned.
TEST(UpdateDownloadProgress, PublishesEachWholePercentOnce) {
  DownloadPercent p;
  EXPECT_EQ(p.on_chunk(419, 1000), 41);  // 41.9
  EXPECT_EQ(p.on_chunk(1, 1000), 42);    // 42.0
  // 425 of 1000 is 42.5, still 42, so nothing is published.
  EXPECT_EQ(p.on_chunk(5, 1000), std::nullopt);
  EXPECT_EQ(p.on_chunk(4, 1000), std::nullopt);  // 42.9
  // The sum is now 2429 of 1000, which would be 242 percent without the cap.
  EXPECT_EQ(p.on_chunk(2000, 1000), 100);        // more than announced: capped
  DownloadPercent unknown;
  // Without an announced size the percent stays at 0. It is returned once, so that a progress
  // display can start, and then not again.
  EXPECT_EQ(unknown.on_chunk(10, std::nullopt), 0);
  EXPECT_EQ(unknown.on_chunk(10, std::nullopt), std::nullopt);
  // An announced size of 0 acts like an unknown one, which also keeps it from being a divisor.
  EXPECT_EQ(unknown.on_chunk(10, 0), std::nullopt);
}

TEST(UpdateNotices, CarryTheirTexts) {
  const Notice d = download_notice("1.3.0", 7);
  EXPECT_EQ(d.title, "Downloading update");
  EXPECT_EQ(d.body, "Tessellon 1.3.0 is downloading. You’ll be asked to restart when it’s ready.");
  // A download notice carries a percent but no stage, unlike the available and failed notices
  // below.
  EXPECT_TRUE(d.has_progress && d.progress == 7 && d.notify && d.update && !d.stage);

  const Notice a = available_notice("1.3.0");
  EXPECT_EQ(a.body, "Tessellon 1.3.0 is ready to download.");
  // The comparison covers label and action together, so a button cannot keep its text while
  // leading somewhere else.
  EXPECT_EQ(a.link, (NoticeLink{"Download", notice_action::Download{}}));
  EXPECT_EQ(a.stage, NoticeStage::Available);

  const Notice r = ready_notice("1.3.0");
  EXPECT_EQ(r.title, "Restart to update");
  EXPECT_EQ(r.body, "Tessellon 1.3.0 is ready. It installs when you restart, or when you quit.");
  EXPECT_EQ(r.link, (NoticeLink{"Restart now", notice_action::Restart{}}));

  // The blanks around the error text are trimmed before it is joined to the sentence.
  const Notice f = download_failed_notice("1.3.0", "  timed out ");
  EXPECT_EQ(f.title, "Update failed");
  EXPECT_EQ(f.body, "Tessellon 1.3.0 couldn’t be downloaded: timed out");
  EXPECT_TRUE(f.danger && f.notify && f.stage == NoticeStage::Failed);

  EXPECT_EQ(checking_notice().title, "Checking for updates…");
  EXPECT_EQ(checking_notice().body, "Looking for a newer version of Tessellon.");

  // The result is optional, because some statuses end a check without a notice. The version passed
  // in is the running one, which the up-to-date text below quotes.
  const Notice nc = *end_of_check_notice(update_status::NotConfigured{}, "1.2.4");
  EXPECT_EQ(nc.title, "Updates unavailable");
  EXPECT_EQ(nc.body,
            "This build can’t update itself. Get new versions from tessellon.dev/download.");
  EXPECT_EQ(nc.link, (NoticeLink{"Open downloads",
                                 notice_action::OpenUrl{"https://tessellon.dev/download"}}));
  EXPECT_EQ(end_of_check_notice(update_status::UpToDate{}, "1.2.4")->body,
            "Tessellon 1.2.4 is the latest version.");
  const Notice cf = *end_of_check_notice(update_status::Failed{"offline"}, "1.2.4");
  EXPECT_EQ(cf.title, "Couldn’t check for updates");
  EXPECT_EQ(cf.link, (NoticeLink{"Try again", notice_action::Retry{}}));
  // A failed check is marked as danger but does not notify, whereas a failed download above does
  // both.
  EXPECT_TRUE(cf.danger && !cf.notify);
  // Ready gets no notice here; plan_update_notice, tested below, supplies the ready notice.
  EXPECT_FALSE(end_of_check_notice(update_status::Ready{"1.3.0"}, "1.2.4"));
}

// The limit is 600 characters, not bytes. In UTF-8 "é" takes two bytes, so a cut at 600 bytes
// would leave only 300 of them.
TEST(UpdateNotices, ShortensLongTextsByCharacters) {
  EXPECT_EQ(shorten_notice_text("  short  "), "short");
  const std::string long_text(1000, 'x');
  EXPECT_EQ(shorten_notice_text(long_text), std::string(600, 'x') + "…");
  std::string accented;
  for (int i = 0; i < 700; ++i) accented += "é";
  std::string expected;
  for (int i = 0; i < 600; ++i) expected += "é";
  EXPECT_EQ(shorten_notice_text(accented), expected + "…");
  // The text has 604 characters. Cutting at 600 leaves 599 x and one blank, and that blank is
  // dropped before the ellipsis.
  EXPECT_EQ(shorten_notice_text(std::string(599, 'x') + "   yy"), std::string(599, 'x') + "…");
}

// The arguments are the agents' hold, the update status, whether the focus reminder is up, the
// last dismissal and the notice now showing.
TEST(UpdateNotices, PlanFollowsTheStatusTheHoldAndTheDismissal) {
  const UpdateStatus ready = update_status::Ready{"1.2.6"};
  const AgentsHold same_hold = agents_hold::Restart{"1.2.6"};
  auto plan = plan_update_notice(same_hold, ready, false, std::nullopt, std::nullopt);
  EXPECT_TRUE(plan.hold_keeps_its_notice);

  // The hold is for 1.2.5 while 1.2.6 is ready, so it is out of date: it ends, and the ready
  // notice for the newer version takes over.
  plan = plan_update_notice(AgentsHold(agents_hold::Restart{"1.2.5"}), ready, false, std::nullopt,
                            std::nullopt);
  EXPECT_TRUE(plan.end_restart_hold);
  EXPECT_EQ(plan.notice, ready_notice("1.2.6"));

  // The focus reminder holds the ready notice back and withdraws the one showing.
  plan = plan_update_notice(std::nullopt, ready, true, std::nullopt, ready_notice("1.2.6"));
  EXPECT_FALSE(plan.notice);
  EXPECT_TRUE(plan.withdraw);

  // Dismissed for this version and stage: not offered again.
  const DismissedUpdateNotice dismissed{"1.2.6", NoticeStage::Ready};
  EXPECT_FALSE(plan_update_notice(std::nullopt, ready, false, dismissed, std::nullopt).notice);
  // The dismissal names 1.2.6, so it does not silence 1.2.7 at the same stage.
  EXPECT_TRUE(plan_update_notice(std::nullopt, update_status::Ready{"1.2.7"}, false, dismissed,
                                 std::nullopt)
                  .notice);

  // A download notice stays while downloading, goes once the download ended.
  const Notice progress = download_notice("1.2.6", 40);
  EXPECT_FALSE(plan_update_notice(std::nullopt, update_status::Downloading{"1.2.6", 40}, false,
                                  std::nullopt, progress)
                   .withdraw);
  EXPECT_TRUE(
      plan_update_notice(std::nullopt, update_status::UpToDate{}, false, std::nullopt, progress)
          .withdraw);
  // A plain note is not an update notice to withdraw.
  Notice note;
  note.title = "Saved";
  EXPECT_FALSE(
      plan_update_notice(std::nullopt, update_status::UpToDate{}, false, std::nullopt, note)
          .withdraw);
}

}  // namespace
}  // namespace tessellon::shell
