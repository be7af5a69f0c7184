#include "desktop/download_leftovers.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "desktop/download_file.hpp"
#include "unit/temp_dir.hpp"

namespace tessellon::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void plant_file(const fs::path& path, std::string_view text = "partial") {
  std::ofstream(path, std::ios::binary) << text;
}

void plant_folder(const fs::path& path) {
  fs::create_directory(path);
  fs::permissions(path, fs::perms::owner_all);
}

bool is_there(const fs::path& path) {
  return fs::exists(fs::symlink_status(path));
}

class DownloadLeftovers : public ::testing::Test {
 protected:
  void SetUp() override {
    plant_folder(parts_);
    fs::create_directory(outside_);
    plant_file(outside_ / "precious", "keep me");
  }
  LeftoverSweep sweep() {
    return remove_leftover_part_folders(parts_, std::chrono::system_clock::now() + 1s);
  }

  testing::TempDir dir_;
  fs::path parts_ = dir_ / "downloads";
  fs::path outside_ = dir_ / "outside";
};

TEST_F(DownloadLeftovers, OnlyThisUsersFoldersOfThePartNameGoWithTheirFilesAndNothingIsFollowed) {
  // Leftovers: the engine's partial file; an empty one; one whose file is a link out.
  plant_folder(parts_ / "AbC123");
  plant_file(parts_ / "AbC123" / "report.pdf.wkdownload");
  plant_folder(parts_ / "Zz9yY8");
  plant_folder(parts_ / "Esc4pe");
  fs::create_symlink(outside_ / "precious", parts_ / "Esc4pe" / "report.pdf");
  // Not leftovers: other names, a file and a link of the part name, a file at the parent level.
  plant_folder(parts_ / "abc12");
  plant_file(parts_ / "abc12" / "x");
  plant_folder(parts_ / "abc-12");
  plant_folder(parts_ / "abc1234");
  plant_file(parts_ / "Qw3rty");
  plant_file(parts_ / "notes.txt");
  fs::create_directory_symlink(outside_, parts_ / "Lnk123");

  const LeftoverSweep swept = sweep();
  auto removed = swept.removed;
  std::ranges::sort(removed);
  EXPECT_EQ(removed, (std::vector<std::string>{"AbC123", "Esc4pe", "Zz9yY8"}));
  EXPECT_TRUE(swept.errors.empty()) << swept.errors.front();
  for (const char* gone : {"AbC123", "Zz9yY8", "Esc4pe"})
    EXPECT_FALSE(is_there(parts_ / gone)) << gone;
  for (const char* kept : {"abc12/x", "abc-12", "abc1234", "Qw3rty", "notes.txt", "Lnk123"}) {
    EXPECT_TRUE(is_there(parts_ / kept)) << kept;
  }
  EXPECT_TRUE(fs::is_symlink(parts_ / "Lnk123"));
  EXPECT_TRUE(is_there(outside_ / "precious"));
  EXPECT_EQ(fs::file_size(outside_ / "precious"), 7u);
}

// The app's record tells a kept download, whatever its name; told at each start until the user
// has been told of it. Without a record, or with one that names nothing kept, the folder is a partial
// one: the engine's empty file under the final name included.
TEST_F(DownloadLeftovers, OnlyTheAppsRecordKeepsAFinishedDownload) {
  struct Case {
    std::string folder;
    std::vector<std::pair<std::string, std::string>> files;  // name, contents
    bool untold;  // the record is written as a quit leaves it, else as the notice leaves it
    bool recorded;  // the app wrote its record
  };
  const Case cases[] = {
      {"Told12", {{"report.pdf", "the report"}}, false, true},
      {"Wkdl12", {{"kept-looks-partial.wkdownload", "whole"}}, false, true},
      {"Quit12", {{"cut-off.zip", "whole"}}, true, true},
      // What the engine leaves when it and the app are killed: no record.
      {"Place1", {{"big.iso", ""}, {"big.iso.wkdownload", "half"}}, false, false},
      {"Place2", {{"big.iso", ""}}, false, false},
      {"Place3", {{"only.wkdownload", "half"}}, false, false},
      // A whole file alone under its final name: kept by an earlier version, or its record cut
      // off by a kill.
      {"Early1", {{"notes.txt", "whole"}}, false, false},
  };
  for (const auto& c : cases) {
    plant_folder(parts_ / c.folder);
    for (const auto& [name, text] : c.files) plant_file(parts_ / c.folder / name, text);
    if (c.recorded) {
      ASSERT_TRUE(record_kept(parts_ / c.folder, c.files.front().first));
      if (!c.untold) {
        ASSERT_TRUE(record_told(parts_ / c.folder));
      }
    }
  }
  // Records that name nothing kept: a file that is gone, a link, a path out of the folder.
  plant_folder(parts_ / "Gone12");
  ASSERT_TRUE(record_kept(parts_ / "Gone12", "moved.txt"));
  plant_folder(parts_ / "Link12");
  fs::create_symlink(outside_ / "precious", parts_ / "Link12" / "precious");
  ASSERT_TRUE(record_kept(parts_ / "Link12", "precious"));
  plant_folder(parts_ / "Path12");
  plant_file(parts_ / "Path12" / ".kept", "../outside/precious\n");

  const LeftoverSweep first = sweep();
  EXPECT_TRUE(first.errors.empty()) << first.errors.front();
  auto kept = first.kept;
  std::ranges::sort(kept);
  EXPECT_EQ(kept, (std::vector<fs::path>{parts_ / "Early1" / "notes.txt",
                                         parts_ / "Quit12" / "cut-off.zip",
                                         parts_ / "Told12" / "report.pdf",
                                         parts_ / "Wkdl12" / "kept-looks-partial.wkdownload"}));
  EXPECT_EQ(first.untold, std::vector<fs::path>{parts_ / "Quit12" / "cut-off.zip"});
  auto removed = first.removed;
  std::ranges::sort(removed);
  EXPECT_EQ(removed, (std::vector<std::string>{"Gone12", "Link12", "Path12", "Place1", "Place2",
                                               "Place3"}));
  EXPECT_EQ(fs::file_size(parts_ / "Told12" / "report.pdf"), 10u);
  EXPECT_TRUE(is_there(outside_ / "precious"));

  // The sweep itself tells no one: until the notice has shown, the next start tells again.
  LeftoverSweep second = sweep();
  std::ranges::sort(second.kept);
  EXPECT_EQ(second.kept, kept);
  EXPECT_EQ(second.untold, std::vector<fs::path>{parts_ / "Quit12" / "cut-off.zip"});
  EXPECT_TRUE(second.removed.empty());
  ASSERT_TRUE(record_told(parts_ / "Quit12"));
  LeftoverSweep third = sweep();
  std::ranges::sort(third.kept);
  EXPECT_EQ(third.kept, kept);
  EXPECT_TRUE(third.untold.empty());
}

// A copy record names what a quit or a kill left in a download folder. Only a file of this user
// under the hidden name of that folder's copies goes; whatever else a record names stays, and
// the record goes with its folder.
TEST_F(DownloadLeftovers, ACopyRecordRemovesOnlyTheHiddenCopyOfItsOwnFolder) {
  const fs::path downloads = dir_ / "Downloads";
  fs::create_directory(downloads);
  struct Case {
    std::string folder;
    std::string recorded;  // the name in the download folder the record gives
    bool link = false;     // that name is a link to a file of the user's
    bool relative = false;
    bool goes = false;
  };
  const Case cases[] = {
      {"Copy12", hidden_copy_name("Copy12", 0), false, false, true},
      {"Copy34", hidden_copy_name("Copy34", 17), false, false, true},
      {"Mine12", "report.pdf"},
      {"Othr12", hidden_copy_name("Othr34", 0)},
      {"Link12", hidden_copy_name("Link12", 0), true},
      {"Rela12", hidden_copy_name("Rela12", 0), false, true},
  };
  for (const auto& c : cases) {
    plant_folder(parts_ / c.folder);
    plant_file(parts_ / c.folder / "big.iso.wkdownload", "half");
    if (c.link) {
      fs::create_symlink(outside_ / "precious", downloads / c.recorded);
    } else {
      plant_file(downloads / c.recorded, "a file at " + c.recorded);
    }
    const fs::path named = c.relative ? fs::path("Downloads") / c.recorded : downloads / c.recorded;
    plant_file(parts_ / c.folder / std::string(kCopyRecord), named.string() + "\n");
  }
  const LeftoverSweep swept = sweep();
  EXPECT_TRUE(swept.errors.empty()) << swept.errors.front();
  auto copies = swept.removed_copies;
  std::ranges::sort(copies);
  EXPECT_EQ(copies, (std::vector<fs::path>{downloads / hidden_copy_name("Copy12", 0),
                                           downloads / hidden_copy_name("Copy34", 17)}));
  for (const auto& c : cases) {
    EXPECT_EQ(is_there(downloads / c.recorded), !c.goes) << c.folder;
    EXPECT_FALSE(is_there(parts_ / c.folder)) << c.folder;
  }
  EXPECT_EQ(fs::file_size(outside_ / "precious"), 7u);
}

TEST_F(DownloadLeftovers, AFolderMadeSinceTheStartAndAFolderThatHoldsMoreStay) {
  plant_folder(parts_ / "Newer1");
  plant_file(parts_ / "Newer1" / "running.zip");
  // Not descended into: a folder inside a leftover, and more entries than a download makes.
  plant_folder(parts_ / "Deep12");
  plant_folder(parts_ / "Deep12" / "sub");
  plant_file(parts_ / "Deep12" / "sub" / "inner");
  plant_folder(parts_ / "Many12");
  for (std::size_t i = 0; i <= kMaxLeftoverEntries; ++i)
    plant_file(parts_ / "Many12" / std::to_string(i));

  // The two others are from an earlier run.
  const auto an_hour_ago = fs::file_time_type::clock::now() - 1h;
  fs::last_write_time(parts_ / "Deep12", an_hour_ago);
  fs::last_write_time(parts_ / "Many12", an_hour_ago);
  const LeftoverSweep swept =
      remove_leftover_part_folders(parts_, std::chrono::system_clock::now() - 1min);
  EXPECT_TRUE(swept.removed.empty());
  EXPECT_TRUE(is_there(parts_ / "Newer1" / "running.zip"));
  EXPECT_TRUE(is_there(parts_ / "Deep12" / "sub" / "inner"));
  EXPECT_TRUE(is_there(parts_ / "Many12"));
  ASSERT_EQ(swept.errors.size(), 2u);
  for (const auto& error : swept.errors)
    EXPECT_NE(error.find("more than a download"), std::string::npos) << error;
}

TEST_F(DownloadLeftovers, APartsFolderThatIsALinkOrMissingIsLeftAlone) {
  plant_folder(outside_ / "AbC123");
  plant_file(outside_ / "AbC123" / "file");
  const fs::path linked = dir_ / "linked";
  fs::create_directory_symlink(outside_, linked);
  const LeftoverSweep through_link =
      remove_leftover_part_folders(linked, std::chrono::system_clock::now() + 1s);
  EXPECT_TRUE(through_link.removed.empty());
  ASSERT_EQ(through_link.errors.size(), 1u);
  EXPECT_NE(through_link.errors[0].find("not a folder of this user"), std::string::npos);
  EXPECT_TRUE(is_there(outside_ / "AbC123" / "file"));

  const LeftoverSweep missing =
      remove_leftover_part_folders(dir_ / "none", std::chrono::system_clock::now());
  EXPECT_TRUE(missing.removed.empty());
  EXPECT_TRUE(missing.errors.empty());
}

TEST(DownloadLeftoverNames, TheNamesAreTheOnesAPartFolderGets) {
  testing::TempDir dir;
  for (int i = 0; i < 20; ++i) {
    auto made = make_part_folder(dir / "downloads");
    ASSERT_TRUE(made);
    EXPECT_TRUE(is_part_folder_name(made->filename().string())) << *made;
  }
  for (const char* other : {"", "abc12", "abc1234", "abc-12", "ab.123", "AB 123",
                            "\xc3\xa9"
                            "bcd1"}) {
    EXPECT_FALSE(is_part_folder_name(other)) << other;
  }
}

}  // namespace
}  // namespace tessellon::desktop
