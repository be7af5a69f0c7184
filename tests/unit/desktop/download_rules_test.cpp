#include <gtest/gtest.h>

#include "desktop/disk_space.hpp"
#include "desktop/download_gate.hpp"
#include "desktop/load_causes.hpp"
#include "unit/temp_dir.hpp"

namespace tessellon::desktop {
namespace {

using namespace std::chrono_literals;
using Verdict = DownloadGate::Verdict;

TEST(DownloadGate, TheFirstDownloadOfAPageGoesAndEachFurtherOneTakesAGesture) {
  DownloadGate gate;
  const auto t = DownloadGate::Clock::time_point{} + 1h;
  gate.page_loaded({.app = true});
  EXPECT_EQ(gate.admit(t), (Verdict{true, false}));
  EXPECT_EQ(gate.admit(t + 1ms), (Verdict{false, true}));
  for (int i = 2; i < 50; ++i) EXPECT_EQ(gate.admit(t + i * 10ms), (Verdict{false, false})) << i;
  // A gesture gives one download, whatever events follow it within it.
  gate.gesture_started(t + 1s);
  EXPECT_EQ(gate.admit(t + 1s + 100ms), (Verdict{true, false}));
  gate.gesture_went_on(t + 1s + 150ms);
  EXPECT_EQ(gate.admit(t + 1s + 200ms), (Verdict{false, false}));
  // A gesture lasts a second after its last event; then a pause starts a new burst, logged once.
  gate.gesture_started(t + 5s);
  gate.gesture_went_on(t + 5s + 800ms);
  EXPECT_EQ(gate.admit(t + 6s + 700ms), (Verdict{true, false}));
  gate.gesture_started(t + 7s);
  EXPECT_EQ(gate.admit(t + 9s), (Verdict{false, true}));
  EXPECT_EQ(gate.admit(t + 9s + 500ms), (Verdict{false, false}));
}

TEST(DownloadGate, OnlyALoadTheAppOrAnUnusedGestureStartedGivesAFreeDownload) {
  using Cause = DownloadGate::LoadCause;
  const auto t = DownloadGate::Clock::time_point{} + 1h;
  struct Case {
    const char* name;
    bool gesture = false;           // a gesture comes before the load
    bool download_first = false;    // and the page spends it on a download before the commit
    bool gesture_is_the_load = true;  // the load carries that gesture
    bool app = false;
    int after = 0;  // downloads the new page gets
  };
  const Case cases[] = {
      {.name = "the page's own reload, replace, refresh or history move"},
      {.name = "the app's load", .app = true, .after = 1},
      {.name = "a link the user clicked", .gesture = true, .after = 1},
      {.name = "a click that already gave its download", .gesture = true, .download_first = true},
      {.name = "a gesture the load does not carry", .gesture = true, .gesture_is_the_load = false,
       .after = 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadGate gate;
    gate.page_loaded({.app = true});  // the last page's free download stays unused
    Cause cause{.app = c.app};
    if (c.gesture) {
      gate.gesture_started(t);
      const auto live = gate.live_gesture(t);
      ASSERT_TRUE(live);
      if (c.gesture_is_the_load) cause.gesture = live;
      if (c.download_first) {
        EXPECT_TRUE(gate.admit(t).allowed);
      }
    }
    gate.page_loaded(cause);
    int after = 0;
    for (int i = 1; i <= 3; ++i) after += gate.admit(t + i * 1ms).allowed ? 1 : 0;
    EXPECT_EQ(after, c.after);
  }
}

// A navigation that turns into a download brings its load's cause, however long the server
// took; one gesture still gives one download.
TEST(DownloadGate, ANavigationsDownloadIsItsCausesForAsLongAsThatGestureIsUnspent) {
  using Cause = DownloadGate::LoadCause;
  const auto t = DownloadGate::Clock::time_point{} + 1h;
  DownloadGate gate;
  gate.page_loaded({});
  gate.gesture_started(t);
  const auto clicked = gate.live_gesture(t);
  ASSERT_TRUE(clicked);
  // The user clicks on other things while the server works.
  for (int i = 1; i <= 3; ++i) gate.gesture_started(t + i * 500ms);
  EXPECT_EQ(gate.admit_navigation({.gesture = clicked}, t + 3s), (Verdict{true, false}));
  EXPECT_EQ(gate.admit_navigation({.gesture = clicked}, t + 3s), (Verdict{false, true}));
  EXPECT_EQ(gate.admit_navigation({.app = true}, t + 4s), (Verdict{true, false}));
  // A gesture spent on a download in its own handler gives its navigation none.
  gate.gesture_started(t + 10s);
  const auto spent = gate.live_gesture(t + 10s);
  EXPECT_TRUE(gate.admit(t + 10s).allowed);
  EXPECT_FALSE(gate.admit_navigation(Cause{.gesture = spent}, t + 13s).allowed);
}

TEST(LoadCauses, ACauseBelongsToTheNavigationItWasGivenForAndNoLaterOne) {
  using Cause = LoadCauses::Cause;
  using Clock = LoadCauses::Clock;
  const auto t = Clock::time_point{} + 1h;
  const std::string a = "http://127.0.0.1:8/o/a";
  const std::string b = "http://127.0.0.1:8/o/b";
  enum class Step { PageAsks, PageAsksOnGesture, AppLoadsA, AppLoadsB, DecidedA, DecidedB,
                    GestureA, RedirectB, FailedA, CommitA, CommitB, DownloadA, DownloadB, Late };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    Cause commit_or_download;  // what the last step (a commit or a download) gets
  };
  const Case cases[] = {
      {"the app's load", {Step::AppLoadsA, Step::DecidedA, Step::CommitA}, {.app = true}},
      {"the app's load turned into a download", {Step::AppLoadsA, Step::DecidedA, Step::DownloadA},
       {.app = true}},
      {"a gesture's load, its download after a minute's wait",
       {Step::GestureA, Step::Late, Step::DownloadA}, {}},
      {"a gesture's load redirected", {Step::GestureA, Step::RedirectB, Step::DownloadB},
       {.gesture = 7}},
      {"the page's own load of the address the app asked for next",
       {Step::AppLoadsA, Step::AppLoadsB, Step::DecidedA, Step::CommitA}, {}},
      {"the page's own load of the same address, after the app's",
       {Step::AppLoadsA, Step::DecidedA, Step::DecidedA, Step::CommitA}, {}},
      {"the page's own load after the app's was stopped",
       {Step::AppLoadsA, Step::DecidedA, Step::FailedA, Step::DecidedA, Step::CommitA}, {}},
      {"another page committed in between",
       {Step::AppLoadsA, Step::DecidedA, Step::CommitB, Step::DecidedA, Step::CommitA}, {}},
      {"a download of another address", {Step::AppLoadsA, Step::DecidedA, Step::DownloadB}, {}},
      {"the page's own load, after its download", 
       {Step::GestureA, Step::DownloadA, Step::DecidedA, Step::CommitA}, {}},
      {"the app's load the page asked for by itself",
       {Step::PageAsks, Step::AppLoadsA, Step::DecidedA, Step::CommitA}, {}},
      {"the app's load the page asked for on a gesture",
       {Step::PageAsksOnGesture, Step::AppLoadsA, Step::DecidedA, Step::CommitA}, {.gesture = 7}},
      {"the app's load long after the page asked",
       {Step::PageAsks, Step::Late, Step::AppLoadsA, Step::DecidedA, Step::CommitA}, {.app = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadCauses causes;
    auto now = t;
    std::optional<Cause> got;
    for (Step step : c.steps) {
      now += 10ms;
      switch (step) {
        case Step::PageAsks: causes.page_asked(std::nullopt, now); break;
        case Step::PageAsksOnGesture: causes.page_asked(7, now); break;
        case Step::AppLoadsA: causes.app_loads({a}, now); break;
        case Step::AppLoadsB: causes.app_loads({"", b}, now); break;
        case Step::DecidedA: causes.navigation_decided(a, std::nullopt, false, now); break;
        case Step::DecidedB: causes.navigation_decided(b, std::nullopt, false, now); break;
        case Step::GestureA: causes.navigation_decided(a, 7, false, now); break;
        case Step::RedirectB: causes.navigation_decided(b, std::nullopt, true, now); break;
        case Step::FailedA: causes.failed(a); break;
        case Step::CommitA: got = causes.committed(a, now); break;
        case Step::CommitB: got = causes.committed(b, now); break;
        case Step::DownloadA: got = causes.download(a, now).value_or(Cause{}); break;
        case Step::DownloadB: got = causes.download(b, now).value_or(Cause{}); break;
        case Step::Late: now += LoadCauses::kNavigationLasts; break;
      }
    }
    EXPECT_EQ(got, c.commit_or_download);
  }
}

TEST(DiskSpace, ADownloadMustLeaveTheSmallerOfAGibibyteAndFivePercent) {
  constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
  const SpaceRule rule;
  EXPECT_EQ(space_to_keep(rule, 100 * GiB), GiB);
  EXPECT_EQ(space_to_keep(rule, 10 * GiB), GiB / 2);
  EXPECT_EQ(space_to_keep(rule, 0), 0u);
  struct Case {
    DiskSpace space;
    std::uint64_t to_come;
    bool too_little;
  };
  const Case cases[] = {
      {{3 * GiB, 100 * GiB}, 2 * GiB, false},
      {{3 * GiB, 100 * GiB}, 2 * GiB + 1, true},
      {{GiB, 10 * GiB}, GiB / 2, false},
      {{GiB, 10 * GiB}, GiB / 2 + 1, true},
      {{GiB, 100 * GiB}, 0, false},
      {{GiB - 1, 100 * GiB}, 0, true},
      {{GiB, 100 * GiB}, 5 * GiB, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(leaves_too_little(c.space, c.to_come, rule), c.too_little)
        << c.space.free << " free of " << c.space.total << ", " << c.to_come << " to come";
  }
}

TEST(DiskSpace, TheFiguresOfARealFolderAreReadAndAMissingOneIsAnError) {
  testing::TempDir dir;
  auto space = read_disk_space(dir.path());
  ASSERT_TRUE(space) << space.error();
  EXPECT_GT(space->total, 0u);
  EXPECT_LE(space->free, space->total);
  EXPECT_FALSE(read_disk_space(dir / "missing"));
}

}  // namespace
}  // namespace tessellon::desktop
