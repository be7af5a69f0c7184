#include "desktop/download_leftovers.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>

#include "desktop/download_file.hpp"
#include "runtime/runtime.hpp"
#include "runtime/serial_worker.hpp"
#include "unit/temp_dir.hpp"
#include "unit/test_support.hpp"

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
// has been told of it. In doubt a whole file is kept and told of once: a record cut off as it
// was written, empty or damaged, or none beside a whole file alone under its final name. Without
// a whole file, the folder is a partial one: the engine's empty file under the final name
// included.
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
      // Records a kill or a disk damaged, beside a whole download and what the engine left.
      {"Empty1", {{"empty-record.pdf", "whole"}, {".kept-untold", ""}}, false, false},
      {"Half12", {{"half-record.pdf", "whole"}, {".kept-untold.new", "half-rec"}}, false, false},
      {"Junk12", {{"junk-record.pdf", "whole"}, {".kept", "\x01\x02"}, {"x.wkdownload", ""}},
       false, false},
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
                                         parts_ / "Empty1" / "empty-record.pdf",
                                         parts_ / "Half12" / "half-record.pdf",
                                         parts_ / "Junk12" / "junk-record.pdf",
                                         parts_ / "Quit12" / "cut-off.zip",
                                         parts_ / "Told12" / "report.pdf",
                                         parts_ / "Wkdl12" / "kept-looks-partial.wkdownload"}));
  const std::vector<fs::path> untold{parts_ / "Early1" / "notes.txt",
                                     parts_ / "Empty1" / "empty-record.pdf",
                                     parts_ / "Half12" / "half-record.pdf",
                                     parts_ / "Junk12" / "junk-record.pdf",
                                     parts_ / "Quit12" / "cut-off.zip"};
  auto first_untold = first.untold;
  std::ranges::sort(first_untold);
  EXPECT_EQ(first_untold, untold);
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
  std::ranges::sort(second.untold);
  EXPECT_EQ(second.untold, untold);
  EXPECT_TRUE(second.removed.empty());
  for (const auto& file : untold) ASSERT_TRUE(record_told(file.parent_path())) << file;
  LeftoverSweep third = sweep();
  std::ranges::sort(third.kept);
  EXPECT_EQ(third.kept, kept);
  EXPECT_TRUE(third.untold.empty());
}

FileId id_at(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return file_id_of(info);
}

// A copy record names what a quit or a kill left in a download folder. Under a name the user sees,
// a file goes only while it is still the one the copy made (its identity, this user's, not a
// link; a claim also empty); an entry made before its file proves nothing. Under the hidden name
// of that folder's copies, a regular file of this user is the app's copy whatever identity the
// folder shows for it. A download proven under the name it was placing (the part's own file, or
// the part's bytes) makes its folder go whole; an identity alone proves nothing.
TEST_F(DownloadLeftovers, ACopyRecordRemovesOnlyWhatTheCopyMadeAndKnowsAPlacedDownload) {
  const fs::path downloads = dir_ / "Downloads";
  fs::create_directory(downloads);
  using Kind = CopyEntry::Kind;
  enum class Id { Its, Other, None };
  struct Case {
    std::string folder;
    Kind kind;
    std::string name;      // in the download folder
    std::string contents;  // of the file there
    Id id;
    bool goes;
    bool link = false;  // the name is a link to a file of the user's
  };
  const Case cases[] = {
      {"Copy12", Kind::Hidden, hidden_copy_name("Copy12", 0), "half", Id::Its, true},
      {"Copy34", Kind::Hidden, hidden_copy_name("Copy34", 17), "", Id::None, true},
      {"Copy56", Kind::Hidden, hidden_copy_name("Copy56", 0), "half", Id::None, true},
      {"Copy78", Kind::Hidden, hidden_copy_name("Copy78", 0), "half", Id::Other, true},
      {"Othr12", Kind::Hidden, hidden_copy_name("Othr34", 0), "", Id::Its, false},
      {"Link12", Kind::Hidden, hidden_copy_name("Link12", 0), "", Id::Its, false, true},
      {"Clm123", Kind::Claim, "report.pdf", "", Id::Its, true},
      // A kill after the name turned out taken: the user's empty file stays.
      {"Clm456", Kind::Claim, "notes.txt", "", Id::None, false},
      // Written into by another program.
      {"Clm789", Kind::Claim, "list.csv", "theirs", Id::Its, false},
      {"ClmOth", Kind::Claim, "mine.txt", "", Id::Other, false},
  };
  const FileId other = id_at(outside_ / "precious");
  for (const auto& c : cases) {
    plant_folder(parts_ / c.folder);
    plant_file(parts_ / c.folder / "big.iso.wkdownload", "half");
    const fs::path named = downloads / c.name;
    if (c.link) {
      fs::create_symlink(outside_ / "precious", named);
    } else {
      plant_file(named, c.contents);
    }
    std::optional<FileId> id;
    if (c.id == Id::Its) id = id_at(named);
    if (c.id == Id::Other) id = other;
    ASSERT_TRUE(record_copy(parts_ / c.folder, {CopyEntry{c.kind, id, named}}));
  }
  // A download placed as the process ended: its part (the same file, linked) and its record go.
  plant_folder(parts_ / "Place1");
  plant_file(parts_ / "Place1" / "movie.mkv", "whole");
  ASSERT_TRUE(record_kept(parts_ / "Place1", "movie.mkv"));
  fs::create_hard_link(parts_ / "Place1" / "movie.mkv", downloads / "movie.mkv");
  ASSERT_TRUE(record_copy(parts_ / "Place1", {CopyEntry{Kind::Placing, id_at(downloads / "movie.mkv"),
                                                       downloads / "movie.mkv"}}));
  // One that did not get there: kept, and told of.
  plant_folder(parts_ / "Place2");
  plant_file(parts_ / "Place2" / "song.ogg", "whole");
  ASSERT_TRUE(record_kept(parts_ / "Place2", "song.ogg"));
  plant_file(downloads / "song.ogg", "the user's");
  ASSERT_TRUE(record_copy(parts_ / "Place2",
                          {CopyEntry{Kind::Placing, id_at(parts_ / "Place2" / "song.ogg"),
                                     downloads / "song.ogg"}}));
  // The user's file saved under the name after a kill, with the number the download's link had
  // (ext4 gives it again): not proven, so the download is kept and told of.
  plant_folder(parts_ / "Place3");
  plant_file(parts_ / "Place3" / "clip.mp4", "whole");
  ASSERT_TRUE(record_kept(parts_ / "Place3", "clip.mp4"));
  plant_file(downloads / "clip.mp4", "saved later");
  ASSERT_TRUE(record_copy(parts_ / "Place3", {CopyEntry{Kind::Placing, id_at(downloads / "clip.mp4"),
                                                       downloads / "clip.mp4"}}));
  // Linked on a folder that shows a link another number: the part's bytes prove it placed.
  plant_folder(parts_ / "Place4");
  plant_file(parts_ / "Place4" / "book.epub", "whole");
  ASSERT_TRUE(record_kept(parts_ / "Place4", "book.epub"));
  plant_file(downloads / "book.epub", "whole");
  ASSERT_TRUE(record_copy(parts_ / "Place4", {CopyEntry{Kind::Placing, other,
                                                       downloads / "book.epub"}}));
  // Records that are not the app's: a relative path, an unknown kind.
  plant_folder(parts_ / "Rela12");
  plant_file(downloads / hidden_copy_name("Rela12", 0), "");
  plant_file(parts_ / "Rela12" / std::string(kCopyRecord),
             "hidden - - Downloads/" + hidden_copy_name("Rela12", 0) + "\n");
  plant_folder(parts_ / "Kind12");
  plant_file(downloads / hidden_copy_name("Kind12", 0), "");
  plant_file(parts_ / "Kind12" / std::string(kCopyRecord),
             "other - - " + (downloads / hidden_copy_name("Kind12", 0)).string() + "\n");

  // An earlier version's record, a bare path: its half copy under the hidden name goes; a name
  // that is not the hidden one stays.
  plant_folder(parts_ / "Olde12");
  plant_file(downloads / hidden_copy_name("Olde12", 0), "half");
  plant_file(parts_ / "Olde12" / std::string(kCopyRecord),
             (downloads / hidden_copy_name("Olde12", 0)).string() + "\n");
  plant_folder(parts_ / "Olde34");
  plant_file(downloads / "essay.odt", "the user's");
  plant_file(parts_ / "Olde34" / std::string(kCopyRecord), (downloads / "essay.odt").string() + "\n");

  const LeftoverSweep swept = sweep();
  EXPECT_TRUE(swept.errors.empty()) << swept.errors.front();
  std::vector<fs::path> expected{downloads / hidden_copy_name("Olde12", 0)};
  for (const auto& c : cases) {
    if (c.goes) expected.push_back(downloads / c.name);
  }
  auto copies = swept.removed_copies;
  std::ranges::sort(copies);
  std::ranges::sort(expected);
  EXPECT_EQ(copies, expected);
  for (const auto& c : cases) {
    EXPECT_EQ(is_there(downloads / c.name), !c.goes) << c.folder;
    EXPECT_FALSE(is_there(parts_ / c.folder)) << c.folder;
  }
  auto placed = swept.placed;
  std::ranges::sort(placed);
  EXPECT_EQ(placed, (std::vector<fs::path>{downloads / "book.epub", downloads / "movie.mkv"}));
  EXPECT_FALSE(is_there(parts_ / "Place4"));
  EXPECT_FALSE(is_there(parts_ / "Place1"));
  EXPECT_EQ(fs::file_size(downloads / "movie.mkv"), 5u);
  auto untold = swept.untold;
  std::ranges::sort(untold);
  EXPECT_EQ(untold, (std::vector<fs::path>{parts_ / "Place2" / "song.ogg",
                                           parts_ / "Place3" / "clip.mp4"}));
  EXPECT_EQ(testing::read_file(downloads / "clip.mp4"), "saved later");
  EXPECT_EQ(fs::file_size(downloads / "song.ogg"), 10u);
  EXPECT_TRUE(is_there(downloads / hidden_copy_name("Rela12", 0)));
  EXPECT_TRUE(is_there(downloads / hidden_copy_name("Kind12", 0)));
  EXPECT_FALSE(is_there(downloads / hidden_copy_name("Olde12", 0)));
  EXPECT_EQ(fs::file_size(downloads / "essay.odt"), 10u);
  EXPECT_EQ(fs::file_size(outside_ / "precious"), 7u);
  // Taken up once: the records are gone.
  const LeftoverSweep again = sweep();
  EXPECT_TRUE(again.placed.empty());
  EXPECT_TRUE(again.removed_copies.empty());
  EXPECT_FALSE(is_there(parts_ / "Place2" / std::string(kCopyRecord)));
}

// A download folder that hangs (a share that went away) holds up neither the start nor the
// quit. The quit drops the sweep's worker as the app's exit does, while the sweep still waits on
// the folder: the drop returns (were it to wait, the sweep would never be let go and the test
// would hang), the runtime's end waits for no part of it, and once the folder answers the sweep
// ends without telling anyone, the app being gone. What it could not take up stays recorded, and
// the next start with the folder back cleans up.
TEST_F(DownloadLeftovers, AHungDownloadFolderHoldsUpNoQuitAndTheNextStartCleansUp) {
  const fs::path downloads = dir_ / "Downloads";
  fs::create_directory(downloads);
  plant_folder(parts_ / "Hang12");
  plant_file(parts_ / "Hang12" / "big.iso", "whole");
  ASSERT_TRUE(record_kept(parts_ / "Hang12", "big.iso"));
  const fs::path hidden = downloads / hidden_copy_name("Hang12", 0);
  plant_file(hidden, "half");
  ASSERT_TRUE(record_copy(parts_ / "Hang12", {CopyEntry{CopyEntry::Kind::Hidden, id_at(hidden),
                                                        hidden}}));
  struct Hold {
    std::promise<void> entered;
    std::promise<void> back;
    std::atomic<bool> told{false};   // the sweep's `done` ran
    std::promise<void> job_gone;     // the worker let go of the sweep's job, having run it
  };
  auto hold = std::make_shared<Hold>();
  SweepDisk disk{.open_folder = [hold](const fs::path&) {
    hold->entered.set_value();
    hold->back.get_future().wait();
    errno = EIO;  // the share is still gone
    return -1;
  }};
  // Goes with the job, once the worker has run it.
  std::shared_ptr<void> with_the_job(nullptr, [hold](void*) { hold->job_gone.set_value(); });
  Runtime runtime(2, 2);
  auto download_disk = std::make_unique<SerialWorker>();
  sweep_leftovers_on(*download_disk, parts_, std::chrono::system_clock::now() + 1s,
                     [hold, with_the_job = std::move(with_the_job)](LeftoverSweep) {
                       hold->told = true;
                     },
                     std::move(disk));
  hold->entered.get_future().wait();
  // The quit, while the sweep is held in the folder: its worker goes, then the runtime.
  download_disk.reset();
  runtime.shutdown();
  hold->back.set_value();
  hold->job_gone.get_future().wait();
  EXPECT_FALSE(hold->told) << "the sweep told of itself after the quit";
  EXPECT_TRUE(is_there(hidden));
  EXPECT_TRUE(is_there(parts_ / "Hang12" / std::string(kCopyRecord)));

  const LeftoverSweep next_start = sweep();
  EXPECT_TRUE(next_start.errors.empty()) << next_start.errors.front();
  EXPECT_EQ(next_start.removed_copies, std::vector<fs::path>{hidden});
  EXPECT_FALSE(is_there(hidden));
  EXPECT_EQ(next_start.untold, std::vector<fs::path>{parts_ / "Hang12" / "big.iso"});
}

// Each download folder's clean-up stands apart: while one folder hangs, the leftovers of
// another folder and those that need none are taken up, and a kept download is told of at once.
// Once the hung folder answers, its leftover is taken up too; nothing is told twice.
TEST_F(DownloadLeftovers, AHungDownloadFolderHoldsBackNoOtherFolder) {
  const fs::path hung = dir_ / "Share";
  const fs::path fine = dir_ / "Downloads";
  fs::create_directory(hung);
  fs::create_directory(fine);
  const auto copy_into = [&](const std::string& leftover, const fs::path& folder) {
    plant_folder(parts_ / leftover);
    plant_file(parts_ / leftover / "big.iso", "whole");
    EXPECT_TRUE(record_kept(parts_ / leftover, "big.iso"));
    const fs::path hidden = folder / hidden_copy_name(leftover, 0);
    plant_file(hidden, "half");
    EXPECT_TRUE(record_copy(parts_ / leftover, {CopyEntry{CopyEntry::Kind::Hidden, id_at(hidden),
                                                          hidden}}));
    return hidden;
  };
  const fs::path hung_copy = copy_into("Hang12", hung);
  const fs::path fine_copy = copy_into("Fine12", fine);
  plant_folder(parts_ / "Kept12");
  plant_file(parts_ / "Kept12" / "notes.txt", "whole");
  ASSERT_TRUE(record_kept(parts_ / "Kept12", "notes.txt"));

  struct Seen {
    std::mutex mu;
    std::vector<LeftoverSweep> parts;
    std::promise<void> entered;
    std::promise<void> back;
  };
  auto seen = std::make_shared<Seen>();
  SweepDisk disk{.open_folder = [seen, hung](const fs::path& folder) {
    if (folder == hung) {
      seen->entered.set_value();
      seen->back.get_future().wait();
    }
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }};
  const auto all = [seen] {
    std::lock_guard lock(seen->mu);
    LeftoverSweep sum;
    for (const auto& part : seen->parts) {
      sum.untold.insert(sum.untold.end(), part.untold.begin(), part.untold.end());
      sum.removed_copies.insert(sum.removed_copies.end(), part.removed_copies.begin(),
                                part.removed_copies.end());
      sum.errors.insert(sum.errors.end(), part.errors.begin(), part.errors.end());
    }
    std::ranges::sort(sum.untold);
    std::ranges::sort(sum.removed_copies);
    return sum;
  };
  Runtime runtime(2, 2);
  auto download_disk = std::make_unique<SerialWorker>();
  sweep_leftovers_on(*download_disk, parts_, std::chrono::system_clock::now() + 1s,
                     [seen](LeftoverSweep part) {
                       std::lock_guard lock(seen->mu);
                       seen->parts.push_back(std::move(part));
                     },
                     std::move(disk));
  seen->entered.get_future().wait();
  const std::vector<fs::path> told_while_hung{parts_ / "Fine12" / "big.iso",
                                              parts_ / "Kept12" / "notes.txt"};
  const bool others_done = testing::eventually([&] {
    const LeftoverSweep sum = all();
    return sum.untold == told_while_hung && sum.removed_copies == std::vector<fs::path>{fine_copy};
  });
  EXPECT_TRUE(others_done) << "a hung folder held back the others";
  EXPECT_TRUE(is_there(hung_copy));

  seen->back.set_value();
  EXPECT_TRUE(testing::eventually([&] { return all().removed_copies.size() == 2; }));
  const LeftoverSweep sum = all();
  EXPECT_TRUE(sum.errors.empty()) << sum.errors.front();
  EXPECT_EQ(sum.untold, (std::vector<fs::path>{parts_ / "Fine12" / "big.iso",
                                               parts_ / "Hang12" / "big.iso",
                                               parts_ / "Kept12" / "notes.txt"}));
  EXPECT_FALSE(is_there(hung_copy));
  EXPECT_FALSE(is_there(fine_copy));
}

// A leftover claim is taken aside before it is looked at, and what is not the claim is put back
// under its name, or, when the name was taken meanwhile, under the first free number. A take
// an earlier start cut off is finished: the file under the hidden name is the one taken.
TEST_F(DownloadLeftovers, WhatATakenClaimTurnsOutToBeIsPutBackUnlessItIsTheClaim) {
  const fs::path downloads = dir_ / "Downloads";
  fs::create_directory(downloads);
  struct Case {
    std::string folder;
    std::string under_name;  // what the name holds: "" none, "claim" the app's, else contents
    std::string aside;       // what a cut-off take left under the hidden name, as above
    std::vector<std::pair<std::string, std::string>> after;  // names and contents afterwards
  };
  const Case cases[] = {
      {"Claim1", "claim", "", {}},
      {"Users1", "the user's", "", {{"a.txt", "the user's"}}},
      {"Aside1", "", "claim", {}},
      {"Aside2", "", "the user's", {{"a.txt", "the user's"}}},
      {"Aside3", "saved since", "the user's",
       {{"a (1).txt", "the user's"}, {"a.txt", "saved since"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    fs::remove_all(downloads);
    fs::create_directory(downloads);
    plant_folder(parts_ / c.folder);
    const fs::path name = downloads / "a.txt";
    const fs::path aside = downloads / (".tessellon-claim-" + c.folder);
    FileId claim{1, 1};
    for (const auto& [path, what] : {std::pair{name, c.under_name}, std::pair{aside, c.aside}}) {
      if (what.empty()) continue;
      plant_file(path, what == "claim" ? "" : what);
      if (what == "claim") claim = id_at(path);
    }
    ASSERT_TRUE(record_copy(parts_ / c.folder, {CopyEntry{CopyEntry::Kind::Claim, claim, name}}));
    const LeftoverSweep swept = sweep();
    std::vector<std::pair<std::string, std::string>> after;
    for (const auto& entry : fs::directory_iterator(downloads)) {
      after.emplace_back(entry.path().filename().string(), testing::read_file(entry.path()));
    }
    std::ranges::sort(after);
    EXPECT_EQ(after, c.after);
    EXPECT_EQ(swept.removed_copies.size(), c.after.empty() ? 1u : 0u);
    EXPECT_FALSE(is_there(parts_ / c.folder));
  }
}

// A copy record that is empty, cut off, damaged or of a kind the app does not write names
// nothing the app can prove its own: whatever it names stays, and the whole download beside it
// is kept and told of, with its keep record whole or not.
TEST_F(DownloadLeftovers, ADamagedCopyRecordCostsNoDownloadAndNoFileOfTheUsers) {
  const fs::path downloads = dir_ / "Downloads";
  fs::create_directory(downloads);
  plant_file(downloads / "song.ogg", "the user's");
  const std::string named = (downloads / "song.ogg").string();
  const std::string records[] = {
      "",
      "placing 1 2 " + named,  // no line end: cut off
      "placing 1 " + named + "\n",
      "placing x y " + named + "\n",
      "claim - - song.ogg\n",
      "moving 1 2 " + named + "\n",
      "placing 1 2 " + named + std::string("\n\0\n", 3),
      // Whole, but of a file that is the user's: not the download.
      "placing 1 2 " + named + "\n",
      "hidden - - " + named + "\nhidden - - " + named + "\nhidden - - " + named +
          "\nhidden - - " + named + "\n",
  };
  std::vector<fs::path> expected;
  int n = 0;
  for (const std::string& record : records) {
    for (const bool keep_record : {true, false}) {
      const std::string folder = fmt::format("Dmg{:03}", n++);
      plant_folder(parts_ / folder);
      plant_file(parts_ / folder / "song.ogg", "whole");
      if (keep_record) {
        ASSERT_TRUE(record_kept(parts_ / folder, "song.ogg"));
      }
      plant_file(parts_ / folder / std::string(kCopyRecord), record);
      expected.push_back(parts_ / folder / "song.ogg");
    }
  }
  const LeftoverSweep swept = sweep();
  EXPECT_TRUE(swept.errors.empty()) << swept.errors.front();
  EXPECT_TRUE(swept.placed.empty());
  EXPECT_TRUE(swept.removed_copies.empty());
  auto untold = swept.untold;
  std::ranges::sort(untold);
  EXPECT_EQ(untold, expected);
  EXPECT_EQ(testing::read_file(downloads / "song.ogg"), "the user's");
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
