#include <gtest/gtest.h>

#include "desktop/disk_space.hpp"
#include "desktop/download_gate.hpp"
#include "unit/temp_dir.hpp"

namespace tessellon::desktop {
namespace {

using namespace std::chrono_literals;
using Verdict = DownloadGate::Verdict;

TEST(DownloadGate, TheFirstDownloadOfAPageGoesAndEachFurtherOneTakesAClick) {
  DownloadGate gate;
  const auto t = DownloadGate::Clock::time_point{} + 1h;
  EXPECT_EQ(gate.admit(t), (Verdict{true, false}));
  EXPECT_EQ(gate.admit(t + 1ms), (Verdict{false, true}));
  for (int i = 2; i < 50; ++i) EXPECT_EQ(gate.admit(t + i * 10ms), (Verdict{false, false})) << i;
  // A click gives one download, not two.
  gate.clicked(t + 1s);
  EXPECT_EQ(gate.admit(t + 1s + 100ms), (Verdict{true, false}));
  EXPECT_EQ(gate.admit(t + 1s + 200ms), (Verdict{false, false}));
  // A click long past gives none; a pause starts a new burst, logged once.
  gate.clicked(t + 5s);
  EXPECT_EQ(gate.admit(t + 7s), (Verdict{false, true}));
  EXPECT_EQ(gate.admit(t + 7s + 500ms), (Verdict{false, false}));
  // A new page gets its first download again.
  gate.page_loaded();
  EXPECT_EQ(gate.admit(t + 8s), (Verdict{true, false}));
  EXPECT_EQ(gate.admit(t + 8s), (Verdict{false, false}));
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
