#include "desktop/download_saving.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <optional>

#include "desktop/download_file.hpp"
#include "desktop/download_leftovers.hpp"
#include "unit/temp_dir.hpp"
#include "unit/test_support.hpp"

namespace tessellon::desktop {
namespace {

// What a folder the download folder could not take keeps, and what one that could gets.
TEST(DownloadSaving, AFinishedDownloadMovesOrStaysWhereItIsAndSaysWhy) {
  testing::OtherDiskDir shm;
  if (!shm.path()) GTEST_SKIP() << "no /dev/shm here";
  struct Case {
    std::string name;
    std::string folder;  // "same", "blocked" (a file in the way) or "other"
    bool other_disk_full = false;
    bool stop = false;           // asked for before the save begins
    bool stop_at_check = false;  // asked for as the free space is read, before the copy
    std::string reason;          // empty: saved
  };
  const Case cases[] = {
      {"same disk", "same", false, false, false, ""},
      {"other disk", "other", false, false, false, ""},
      {"blocked", "blocked", false, false, false, "could not make"},
      {"other disk full", "other", true, false, false, "too little free disk space"},
      {"quit before the move", "other", false, true, false, "quit before it was moved"},
      {"quit during the copy", "other", false, false, true, "canceled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    std::filesystem::create_directories(dir / "blocked");
    std::ofstream(dir / "blocked" / "file") << "x";
    auto part = make_part_folder(dir / "parts");
    ASSERT_TRUE(part);
    std::ofstream(*part / "report.pdf", std::ios::binary) << "the report";
    DownloadSpace space{.part_folder = *part, .received = 10, .expected = 10};
    space.folder = c.folder == "same"      ? dir / "Downloads"
                   : c.folder == "blocked" ? dir / "blocked" / "file" / "Downloads"
                                           : *shm.path() / c.name;
    std::stop_source stop;
    space.read_space = [&](const std::filesystem::path& at) -> std::expected<DiskSpace, std::string> {
      if (c.stop_at_check) stop.request_stop();
      const bool short_one = c.other_disk_full && at.string().starts_with("/dev/shm");
      return DiskSpace{.free = short_one ? 0 : std::uint64_t{1} << 40, .total = std::uint64_t{1} << 41};
    };
    if (c.stop) stop.request_stop();
    const SaveOutcome outcome = save_download(space, "report.pdf", stop.get_token());
    if (c.reason.empty()) {
      const auto* saved = std::get_if<Saved>(&outcome);
      ASSERT_NE(saved, nullptr) << std::get<Kept>(outcome).reason;
      EXPECT_EQ(saved->file, space.folder / "report.pdf");
      EXPECT_EQ(testing::read_file(saved->file), "the report");
      EXPECT_FALSE(std::filesystem::exists(*part));
    } else {
      const auto* kept = std::get_if<Kept>(&outcome);
      ASSERT_NE(kept, nullptr);
      EXPECT_NE(kept->reason.find(c.reason), std::string::npos) << kept->reason;
      EXPECT_EQ(kept->file, *part / "report.pdf");
      EXPECT_EQ(testing::read_file(kept->file), "the report");
      // Its record says untold until the caller's notice of it has shown; else the next start
      // tells of it.
      EXPECT_EQ(testing::read_file(*part / kUntoldRecord), "report.pdf\n");
      EXPECT_FALSE(std::filesystem::exists(*part / kKeptRecord));
      std::error_code ec;
      EXPECT_TRUE(!std::filesystem::exists(space.folder) || std::filesystem::is_empty(space.folder, ec));
    }
  }
}

}  // namespace
}  // namespace tessellon::desktop
