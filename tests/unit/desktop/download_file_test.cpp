#include "desktop/download_file.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <sstream>

#include <fmt/format.h>

#include "desktop/download_leftovers.hpp"
#include "unit/temp_dir.hpp"

namespace tessellon::desktop {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(DownloadFile, TheFolderIsTheDesktopsElseDownloadsInTheHomeFolder) {
  EXPECT_EQ(download_folder("/home/ann/Transfers", "/home/ann"), "/home/ann/Transfers");
  EXPECT_EQ(download_folder("", "/home/ann"), "/home/ann/Downloads");
}

TEST(DownloadFile, APagesSuggestionBecomesAPlainFileName) {
  struct Case {
    std::string_view suggested;
    std::string expected;
  };
  const Case cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../.bashrc", "bashrc"},
      {"/etc/passwd", "passwd"},
      {"..\\..\\win.ini", "win.ini"},
      {".hidden", "hidden"},
      {" . .profile", "profile"},
      {"in\nvoice\t.txt", "invoice.txt"},
      {"bell\x07\x7f.txt", "bell.txt"},
      {"c1\xc2\x85.txt", "c1.txt"},
      {"r\xc3\xa9sum\xc3\xa9.pdf", "r\xc3\xa9sum\xc3\xa9.pdf"},
      {"cut\xe2\x82.txt", "cut\xef\xbf\xbd.txt"},
      {"", "download"},
      {"..", "download"},
      {"dir/", "download"},
      {"trailing. ", "trailing"},
      // Format characters go: bidirectional controls, zero-width ones, BOM, soft hyphen, tags.
      {"invoice\u202Efdp.exe", "invoicefdp.exe"},
      {"\u2066report\u2069.pdf\u200F", "report.pdf"},
      {"z\u200Bero\u200Cwid\u200Dth\u2060.txt", "zerowidth.txt"},
      {"\uFEFFbom.txt", "bom.txt"},
      {"soft\u00ADhyphen.txt", "softhyphen.txt"},
      {"tag\U000E0041\U000E007F.txt", "tag.txt"},
      {"\u200B.bashrc", "bashrc"},
      {"\u202E\u200B", "download"},
      // Other invisible characters go too: separators, fillers, marks and selectors that show
      // nothing; blank-looking ones become spaces, and a name does not end in one.
      {"x.pdf\u2800.exe", "x.pdf .exe"},
      {"line\u2028para\u2029.txt", "linepara.txt"},
      {"report.pdf\u3164\u115F\u1160\uFFA0", "report.pdf"},
      {"\u3164.bashrc", "bashrc"},
      {"cgj\u034F.txt", "cgj.txt"},
      {"vs\uFE0E\uFE0F\U000E0100.txt", "vs.txt"},
      {"khmer\u17B4\u17B5.txt", "khmer.txt"},
      {"wide\u3000space\u00A0.txt", "wide space .txt"},
      {"\u2800\u2028\uFE0F", "download"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safe_download_name(c.suggested), c.expected) << c.suggested;
  }
}

TEST(DownloadFile, ALongNameIsCutBetweenCharactersAndKeepsItsExtension) {
  std::string stem;
  for (int i = 0; i < 150; ++i) stem += "\xc3\xa9";  // 300 bytes
  const std::string name = safe_download_name(stem + ".tar");
  EXPECT_LE(name.size(), 200u);
  EXPECT_TRUE(name.ends_with(".tar"));
  EXPECT_EQ(name.size() % 2, 0u) << "a character was cut in two";
  const std::string long_extension = safe_download_name("a." + std::string(300, 'x'));
  EXPECT_EQ(long_extension.size(), 200u);
}

TEST(DownloadFile, NumbersGoBeforeTheExtension) {
  EXPECT_EQ(numbered_name("report.pdf", 1), "report (1).pdf");
  EXPECT_EQ(numbered_name("archive.tar.gz", 2), "archive.tar (2).gz");
  EXPECT_EQ(numbered_name("README", 3), "README (3)");
}

// A complete download waiting in its part folder.
std::filesystem::path part_file(const testing::TempDir& dir, std::string_view text) {
  auto folder = make_part_folder(dir / "parts");
  EXPECT_TRUE(folder) << folder.error();
  const auto file = *folder / "part";
  write_file(file, text);
  return file;
}

TEST(DownloadFile, ATakenNameGetsTheNextFreeNumberAndTheTakenFilesStayAsTheyWere) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "Downloads");
  write_file(dir / "Downloads" / "report.pdf", "mine");
  write_file(dir / "Downloads" / "report (1).pdf", "mine too");
  auto first = move_download_into(part_file(dir, "first"), dir / "Downloads", "report.pdf");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, dir / "Downloads" / "report (2).pdf");
  auto second = move_download_into(part_file(dir, "second"), dir / "Downloads", "report.pdf");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, dir / "Downloads" / "report (3).pdf");
  EXPECT_EQ(read_file(dir / "Downloads" / "report.pdf"), "mine");
  EXPECT_EQ(read_file(dir / "Downloads" / "report (1).pdf"), "mine too");
  EXPECT_EQ(read_file(*first), "first");
  EXPECT_EQ(read_file(*second), "second");
}

// Links in the way, to a file elsewhere and to nowhere: neither is followed, replaced or made.
TEST(DownloadFile, ALinkInTheWayIsNeverFollowed) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "Downloads");
  write_file(dir / "target", "keep");
  std::filesystem::create_symlink(dir / "target", dir / "Downloads" / "notes.txt");
  std::filesystem::create_symlink(dir / "nowhere", dir / "Downloads" / "notes (1).txt");
  const auto part = part_file(dir, "page");
  auto file = move_download_into(part, dir / "Downloads", "notes.txt");
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(*file, dir / "Downloads" / "notes (2).txt");
  EXPECT_EQ(read_file(dir / "target"), "keep");
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "Downloads" / "notes.txt"));
  EXPECT_FALSE(std::filesystem::exists(part));
}

TEST(DownloadFile, AMissingFolderIsMadeAndAnUnwritableOneIsAnError) {
  testing::TempDir dir;
  auto file = move_download_into(part_file(dir, "a"), dir / "Downloads", "a.txt");
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(*file, dir / "Downloads" / "a.txt");
  write_file(dir / "plain", "x");
  const auto part = part_file(dir, "b");
  EXPECT_FALSE(move_download_into(part, dir / "plain", "a.txt"));
  EXPECT_EQ(read_file(part), "b") << "a download that could not move stays where it was";
}

// /dev/shm is another file system than the temporary folder on most machines: the file is copied.
TEST(DownloadFile, AFolderOnAnotherDiskGetsACopyUnderAFreeName) {
  testing::TempDir dir;
  testing::OtherDiskDir other_disk;
  if (!other_disk.path()) GTEST_SKIP() << "no /dev/shm here";
  const std::filesystem::path other = *other_disk.path();
  write_file(other / "a.txt", "mine");
  std::filesystem::create_symlink(dir / "target", other / "a (1).txt");
  const auto part = part_file(dir, "page");
  auto file = move_download_into(part, other, "a.txt");
  const bool linked = std::filesystem::is_symlink(other / "a (1).txt");
  const std::string copied = file ? read_file(*file) : "";
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->filename(), "a (2).txt");
  EXPECT_EQ(copied, "page");
  EXPECT_TRUE(linked);
  EXPECT_FALSE(std::filesystem::exists(dir / "target"));
  EXPECT_FALSE(std::filesystem::exists(part));
}

// A download folder on another disk whose file system has no unnamed files (vfat, exFAT, NFS,
// CIFS, FUSE): opening one is refused as such a file system refuses it.
class HiddenCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!other_disk_.path()) GTEST_SKIP() << "no /dev/shm here";
    other_ = *other_disk_.path();
  }
  static CopyDisk no_unnamed_files() {
    return CopyDisk{.open_unnamed = [](int) {
      errno = EOPNOTSUPP;
      return -1;
    }};
  }
  // `disk` on a file system that has no rename that refuses to replace: it links instead.
  static CopyDisk links_only(CopyDisk disk) {
    disk.rename = [](int from_folder, const char* from, int folder, const char* to,
                     unsigned flags) {
      if (flags != 0) {
        errno = EINVAL;
        return -1;
      }
      return ::renameat(from_folder, from, folder, to);
    };
    return disk;
  }
  // A file system that also refuses renames that would not replace, and links (NFS, many FUSE
  // ones): only an empty claim can take a name.
  static CopyDisk claims_only() {
    CopyDisk disk = links_only(no_unnamed_files());
    disk.link = [](int, const char*, int, const char*) {
      errno = EPERM;
      return -1;
    };
    return disk;
  }
  // An empty download folder, and a whole part recorded as kept, as a save records it.
  std::filesystem::path fresh_kept_part(std::string_view contents = {}) {
    std::filesystem::remove_all(other_);
    std::filesystem::remove_all(dir_ / "parts");
    std::filesystem::create_directory(other_);
    const auto part = part_file(dir_, contents.empty() ? std::string_view(big_) : contents);
    EXPECT_TRUE(record_kept(part.parent_path(), "part"));
    return part;
  }
  LeftoverSweep next_start() const {
    return remove_leftover_part_folders(dir_ / "parts",
                                        std::chrono::system_clock::now() + std::chrono::seconds(1));
  }
  std::vector<std::string> names_in_other() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(other_)) {
      names.push_back(entry.path().filename().string());
    }
    std::ranges::sort(names);
    return names;
  }

  testing::TempDir dir_;
  testing::OtherDiskDir other_disk_;
  std::filesystem::path other_;
  // More than one piece of a copy.
  const std::string big_ = std::string(200 * 1024, 'd');
};

TEST_F(HiddenCopy, TheCopyGetsItsNameOnlyWholeAndNeverOverAFileOrGoesWhenStopped) {
  struct Case {
    std::string label;
    std::vector<std::string> taken;
    bool stop_midway;
    std::optional<std::string> named;  // none: no copy is left
    bool claims = false;               // the name is taken by a claim
  };
  const Case cases[] = {
      {"a free name", {}, false, "big.bin"},
      {"two names taken", {"big.bin", "big (1).bin"}, false, "big (2).bin"},
      {"stopped by a quit", {"big.bin"}, true, std::nullopt},
      {"a free name, by a claim", {}, false, "big.bin", true},
      {"two names taken, by a claim", {"big.bin", "big (1).bin"}, false, "big (2).bin", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(other_);
    std::filesystem::create_directory(other_);
    for (const auto& name : c.taken) write_file(other_ / name, "the user's " + name);
    const auto part = part_file(dir_, big_);
    std::stop_source quit;
    CopyDisk disk = c.claims ? claims_only() : no_unnamed_files();
    if (c.stop_midway) {
      disk.write = [&quit](int fd, const void* data, std::size_t size) {
        quit.request_stop();
        return ::write(fd, data, size);
      };
    }
    auto file = move_download_into(part, other_, "big.bin", quit.get_token(), disk);
    std::vector<std::string> expected = c.taken;
    if (c.named) {
      ASSERT_TRUE(file) << file.error();
      EXPECT_EQ(*file, other_ / *c.named);
      EXPECT_EQ(read_file(*file), big_);
      EXPECT_FALSE(std::filesystem::exists(part));
      expected.push_back(*c.named);
    } else {
      EXPECT_FALSE(file);
      EXPECT_EQ(read_file(part), big_);
    }
    std::ranges::sort(expected);
    EXPECT_EQ(names_in_other(), expected);
    for (const auto& name : c.taken) EXPECT_EQ(read_file(other_ / name), "the user's " + name);
    EXPECT_FALSE(std::filesystem::exists(part.parent_path() / kCopyRecord));
  }
}

// Whichever way the download gets its name, the download folder is synced once it has it and
// before the part (or a second name) goes and the record is forgotten: a part folder on another
// disk must never commit its removal before the folder commits the name. A sync that fails keeps
// the part and the record, and the next start finds the download placed. A part renamed on its
// own disk has nothing left to keep: it keeps its name.
TEST_F(HiddenCopy, TheFolderIsSyncedOnceTheDownloadHasItsNameBeforeThePartGoes) {
  struct Case {
    std::string label;
    bool same_disk;
    CopyDisk disk;
    bool renamed_part = false;  // the part itself takes the name: no record, nothing to keep
  };
  const Case cases[] = {
      {"an unnamed copy, linked", false, {}},
      {"a hidden copy, renamed", false, no_unnamed_files()},
      {"a hidden copy, linked", false, links_only(no_unnamed_files())},
      {"a hidden copy, renamed over a claim", false, claims_only()},
      {"the part, renamed on its own disk", true, {}, true},
      {"the part, linked on its own disk", true, links_only({})},
  };
  for (const auto& c : cases) {
    for (const bool sync_fails : {false, true}) {
      SCOPED_TRACE(c.label + (sync_fails ? ", the sync fails" : ""));
      const auto part = fresh_kept_part();
      const std::filesystem::path folder = c.same_disk ? dir_ / "Downloads" : other_;
      std::filesystem::remove_all(dir_ / "Downloads");
      const std::filesystem::path record = part.parent_path() / kCopyRecord;
      int syncs = 0;
      bool named_first = false, part_then = false, record_then = false;
      CopyDisk disk = c.disk;
      disk.sync_folder = [&](int fd) {
        ++syncs;
        named_first = read_file(folder / "big.bin") == big_;
        part_then = read_file(part) == big_;
        record_then = std::filesystem::exists(record);
        if (sync_fails) {
          errno = EIO;
          return -1;
        }
        return ::fsync(fd);
      };
      auto file = move_download_into(part, folder, "big.bin", {}, disk);
      EXPECT_EQ(syncs, 1);
      EXPECT_TRUE(named_first) << "synced before the download had its name";
      EXPECT_EQ(part_then, !c.renamed_part) << "the part went before the sync";
      EXPECT_EQ(record_then, !c.renamed_part) << "the record went before the sync";
      if (!sync_fails || c.renamed_part) {
        ASSERT_TRUE(file) << file.error();
        EXPECT_EQ(*file, folder / "big.bin");
        EXPECT_FALSE(std::filesystem::exists(part));
        EXPECT_FALSE(std::filesystem::exists(record));
      } else {
        ASSERT_FALSE(file);
        EXPECT_NE(file.error().find("could not sync"), std::string::npos) << file.error();
        EXPECT_NE(file.error().find("Input/output error"), std::string::npos) << file.error();
        EXPECT_TRUE(read_file(part) == big_) << "the part was not kept whole";
        EXPECT_TRUE(std::filesystem::exists(record));
        // The next start finds the download under its name: its part goes, nothing is told.
        const LeftoverSweep swept = next_start();
        EXPECT_TRUE(swept.errors.empty()) << swept.errors.front();
        EXPECT_EQ(swept.placed, std::vector<std::filesystem::path>{folder / "big.bin"});
        EXPECT_TRUE(swept.kept.empty());
        EXPECT_FALSE(std::filesystem::exists(part.parent_path()));
      }
      std::vector<std::string> names;
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
      }
      EXPECT_EQ(names, std::vector<std::string>{"big.bin"}) << "a second name was left";
      EXPECT_TRUE(read_file(folder / "big.bin") == big_) << "not whole under its name";
    }
  }
}

// A quit that does not wait for the copy, or a kill, ends the process inside a write: only the
// hidden copy is left, never a part of the file under the download's name, and the next start
// removes it by the record in the part folder, which keeps the whole download to tell of.
TEST_F(HiddenCopy, AKillDuringTheCopyLeavesOnlyTheHiddenCopyWhichTheNextStartRemoves) {
  const auto part = part_file(dir_, big_);
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::string probe = TESSELLON_DOWNLOAD_COPY_PROBE;
  std::string part_arg = part.string();
  std::string folder_arg = other_.string();
  std::string name_arg = "big.bin";
  char* argv[] = {probe.data(), part_arg.data(), folder_arg.data(), name_arg.data(), nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, probe.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ASSERT_EQ(spawned, 0);
  std::string said;
  char piece[64];
  while (!said.ends_with('\n')) {
    const ssize_t got = ::read(out[0], piece, sizeof piece);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    said.append(piece, static_cast<std::size_t>(got));
  }
  ::close(out[0]);
  const std::vector<std::string> during = names_in_other();
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_EQ(said, "copying\n") << "the probe ended before its copy";

  ASSERT_EQ(during.size(), 1u);
  const std::string hidden = during.front();
  EXPECT_EQ(hidden, hidden_copy_name(part.parent_path().filename().string(), 0));
  EXPECT_EQ(names_in_other(), during);
  EXPECT_LT(std::filesystem::file_size(other_ / hidden), big_.size());

  const LeftoverSweep next_start =
      remove_leftover_part_folders(dir_ / "parts", std::chrono::system_clock::now() + std::chrono::seconds(1));
  EXPECT_TRUE(next_start.errors.empty()) << next_start.errors.front();
  EXPECT_TRUE(names_in_other().empty());
  EXPECT_EQ(next_start.removed_copies, std::vector<std::filesystem::path>{other_ / hidden});
  EXPECT_EQ(next_start.untold, std::vector<std::filesystem::path>{part});
  EXPECT_EQ(read_file(part), big_);
  EXPECT_FALSE(std::filesystem::exists(part.parent_path() / kCopyRecord));
}

// The process ends at a step of taking a name with a claim, as a kill ends it: nothing after
// that step runs.
struct EndedAt {
  ClaimStep step;
};

// Whatever step a kill cuts the claim off at, the next start leaves under the download's name
// the whole download or nothing: a claim or a hidden copy goes, a download that got its name is
// known as placed and not kept again, and one that did not is told of once, as kept.
TEST_F(HiddenCopy, AKillAtEachStepOfAClaimLeavesTheWholeDownloadOrNothingUnderItsName) {
  for (const ClaimStep step : {ClaimStep::Made, ClaimStep::Renaming, ClaimStep::Renamed}) {
    SCOPED_TRACE(static_cast<int>(step));
    const auto part = fresh_kept_part();
    CopyDisk disk = claims_only();
    disk.step = [step](ClaimStep now) {
      if (now == step) throw EndedAt{now};
    };
    EXPECT_THROW(move_download_into(part, other_, "big.bin", {}, disk), EndedAt);

    const LeftoverSweep first = next_start();
    EXPECT_TRUE(first.errors.empty()) << first.errors.front();
    const LeftoverSweep second = next_start();
    if (step == ClaimStep::Renamed) {
      EXPECT_EQ(names_in_other(), std::vector<std::string>{"big.bin"});
      EXPECT_EQ(read_file(other_ / "big.bin"), big_);
      EXPECT_EQ(first.placed, std::vector<std::filesystem::path>{other_ / "big.bin"});
      EXPECT_TRUE(first.kept.empty());
      EXPECT_FALSE(std::filesystem::exists(part.parent_path()));
      EXPECT_TRUE(second.kept.empty());
    } else {
      EXPECT_TRUE(names_in_other().empty());
      EXPECT_EQ(first.removed_copies.size(), 2u);  // the claim and the hidden copy
      EXPECT_TRUE(first.placed.empty());
      EXPECT_EQ(first.untold, std::vector<std::filesystem::path>{part});
      EXPECT_EQ(read_file(part), big_);
      // Told until the notice has shown, then kept and no more told.
      ASSERT_TRUE(record_told(part.parent_path()));
      const LeftoverSweep third = next_start();
      EXPECT_TRUE(third.untold.empty());
      EXPECT_EQ(third.kept, std::vector<std::filesystem::path>{part});
    }
    EXPECT_TRUE(second.untold.size() <= 1);
    EXPECT_TRUE(second.removed_copies.empty());
  }
}

// The record `record` with every identity in it replaced by `id` where given, else moved to
// another number: what a folder whose numbers changed (a remount, a share) or reused (ext4 gives
// a new file the number of one removed) shows the next start.
void rewrite_ids(const std::filesystem::path& record, std::optional<FileId> id) {
  if (!std::filesystem::exists(record)) return;
  std::istringstream in(read_file(record));
  std::string out, line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind, dev, ino, path;
    words >> kind >> dev >> ino;
    std::getline(words, path);
    path.erase(0, 1);
    if (dev != "-") {
      dev = std::to_string(id ? id->dev : std::stoull(dev));
      ino = std::to_string(id ? id->ino : std::stoull(ino) + 7777777);
    }
    out += kind + " " + dev + " " + ino + " " + path + "\n";
  }
  write_file(record, out);
}

// A kill at every call a move makes on a disk, on each kind of download folder, with the user's
// file under the download's name before, or saved there after the kill (on ext4 it may get the
// number of a file the move made), and on folders whose numbers change: at the next start no file
// of the user's is removed or changed, the download is whole in exactly one place, a kept one is
// told of once, and no hidden copy stays.
// One kind of download folder for each test, so that each fits its time.
class KillAtEveryCall : public HiddenCopy, public ::testing::WithParamInterface<int> {};

TEST_P(KillAtEveryCall, LosesNoDownloadAndNoFileOfTheUsers) {
  struct Kind {
    std::string label;
    CopyDisk disk;
    bool same_disk = false;
  };
  const Kind all_kinds[] = {
      {"an unnamed copy, linked", {}},
      {"a hidden copy, renamed without replacing", no_unnamed_files()},
      {"a hidden copy, linked", links_only(no_unnamed_files())},
      {"a hidden copy, renamed over a claim", claims_only()},
      {"the part, linked on its own disk", links_only({}), true},
  };
  const std::span kinds(all_kinds + GetParam(), 1);
  enum class User { None, Before, After };
  // Two pieces of a copy: a kill can fall between them.
  const std::string download(64 * 1024 + 100, 'd');
  const std::string users = "the user's own";
  for (const Kind& kind : kinds) {
    for (const bool ids_change : {false, true}) {
      for (const User user : {User::None, User::Before, User::After}) {
        for (int kill_at = 1;; ++kill_at) {
          SCOPED_TRACE(fmt::format("{}{}, user's file {}, killed at call {}", kind.label,
                                   ids_change ? ", numbers change" : "", static_cast<int>(user),
                                   kill_at));
          const auto part = fresh_kept_part(download);
          const std::filesystem::path folder = kind.same_disk ? dir_ / "Downloads" : other_;
          std::filesystem::remove_all(dir_ / "Downloads");
          std::filesystem::create_directory(folder);
          if (user == User::Before) write_file(folder / "big.bin", users);
          CopyDisk disk = kind.disk;
          int calls = 0;
          disk.call = [&] {
            if (++calls == kill_at) throw EndedAt{};
          };
          disk.write = [&](int fd, const void* data, std::size_t size) -> ssize_t {
            if (++calls == kill_at) throw EndedAt{};
            return ::write(fd, data, size);
          };
          bool killed = false;
          try {
            auto moved = move_download_into(part, folder, "big.bin", {}, disk);
            EXPECT_TRUE(moved) << moved.error();
          } catch (const EndedAt&) {
            killed = true;
          }
          if (!killed) break;  // every call has had its kill

          const std::filesystem::path record = part.parent_path() / kCopyRecord;
          if (ids_change) rewrite_ids(record, std::nullopt);
          const bool free_after = !std::filesystem::exists(std::filesystem::symlink_status(folder / "big.bin"));
          if (user == User::After && free_after) {
            write_file(folder / "big.bin", users);
            struct stat info {};
            ASSERT_EQ(::stat((folder / "big.bin").c_str(), &info), 0);
            rewrite_ids(record, file_id_of(info));  // the number a removed file had
          }
          const bool users_there = user == User::Before || (user == User::After && free_after);

          const LeftoverSweep first = remove_leftover_part_folders(
              dir_ / "parts", std::chrono::system_clock::now() + std::chrono::seconds(1));
          EXPECT_TRUE(first.errors.empty()) << first.errors.front();
          if (users_there) {
            EXPECT_EQ(read_file(folder / "big.bin"), users);
          }
          int whole = 0;
          for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            EXPECT_FALSE(name.starts_with(".tessellon-")) << "a hidden copy stayed: " << name;
            const std::string text = read_file(entry.path());
            if (text == download) {
              ++whole;
            } else if (text != users) {
              // Only an empty claim the record cannot prove the app's stays: made but not yet
              // recorded with its number, or recorded with one the folder no longer shows.
              EXPECT_TRUE(text.empty() && kind.label.find("claim") != std::string::npos)
                  << name << " holds " << text.size() << " bytes";
            }
          }
          const bool kept = std::filesystem::exists(part);
          if (kept) {
            EXPECT_EQ(read_file(part), download);
            ++whole;
            EXPECT_EQ(first.untold, std::vector<std::filesystem::path>{part});
            EXPECT_TRUE(first.placed.empty());
            ASSERT_TRUE(record_told(part.parent_path()));
          } else {
            EXPECT_TRUE(first.untold.empty());
            EXPECT_TRUE(first.kept.empty());
          }
          EXPECT_EQ(whole, 1) << "the download is not in exactly one place";
          const LeftoverSweep second = remove_leftover_part_folders(
              dir_ / "parts", std::chrono::system_clock::now() + std::chrono::seconds(1));
          EXPECT_TRUE(second.untold.empty()) << "told of twice";
          EXPECT_TRUE(second.placed.empty());
          EXPECT_TRUE(second.removed_copies.empty());
          if (users_there) {
            EXPECT_EQ(read_file(folder / "big.bin"), users);
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FolderKinds, KillAtEveryCall, ::testing::Range(0, 5));

// Another program that puts a file in the claim's place, or writes into the claim, keeps its
// file: the download takes the next free name, and no start removes that file.
TEST_F(HiddenCopy, AFileAnotherProgramPutsInTheClaimsPlaceIsNeverReplaced) {
  struct Case {
    std::string label;
    bool write_into;  // else a file renamed over the claim
  };
  const Case cases[] = {{"renamed over the claim", false}, {"written into the claim", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto part = fresh_kept_part();
    CopyDisk disk = claims_only();
    bool done = false;
    disk.step = [&](ClaimStep now) {
      if (now != ClaimStep::Made || done) return;
      done = true;
      if (c.write_into) {
        std::ofstream(other_ / "big.bin", std::ios::binary | std::ios::app) << "theirs";
      } else {
        write_file(other_ / "theirs.tmp", "theirs");
        std::filesystem::rename(other_ / "theirs.tmp", other_ / "big.bin");
      }
    };
    auto file = move_download_into(part, other_, "big.bin", {}, disk);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(*file, other_ / "big (1).bin");
    EXPECT_EQ(read_file(other_ / "big (1).bin"), big_);
    EXPECT_EQ(read_file(other_ / "big.bin"), "theirs");
    EXPECT_FALSE(std::filesystem::exists(part.parent_path() / kCopyRecord));
    const LeftoverSweep swept = next_start();
    EXPECT_TRUE(swept.errors.empty()) << swept.errors.front();
    EXPECT_TRUE(swept.untold.empty());
    EXPECT_EQ(names_in_other(), (std::vector<std::string>{"big (1).bin", "big.bin"}));
    EXPECT_EQ(read_file(other_ / "big.bin"), "theirs");
  }
}

// The part folders are this user's alone, each new and empty.
TEST(DownloadFile, PartFoldersArePrivateAndALinkedPartsFolderIsRefused) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "parts");
  std::filesystem::permissions(dir / "parts", std::filesystem::perms::all);
  auto one = make_part_folder(dir / "parts");
  auto two = make_part_folder(dir / "parts");
  ASSERT_TRUE(one && two);
  EXPECT_NE(*one, *two);
  EXPECT_EQ(std::filesystem::status(dir / "parts").permissions(), std::filesystem::perms::owner_all);
  EXPECT_EQ(std::filesystem::status(*one).permissions(), std::filesystem::perms::owner_all);
  EXPECT_TRUE(std::filesystem::is_empty(*one));
  std::filesystem::create_directories(dir / "elsewhere");
  std::filesystem::create_symlink(dir / "elsewhere", dir / "linked");
  EXPECT_FALSE(make_part_folder(dir / "linked"));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "elsewhere"));
}

}  // namespace
}  // namespace tessellon::desktop
