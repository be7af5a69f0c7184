#include <gtest/gtest.h>

#include "desktop/disk_space.hpp"
#include "desktop/download_gate.hpp"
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
