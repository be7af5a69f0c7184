/*
 * Drives the settings file on real temporary folders: what a load makes of missing, bad and odd
 * entries, and what a save leaves on disk. A load that meets a bad entry gives defaults and leaves
 * it alone; the first save afterwards moves it aside and writes a fresh record. Saves take
 * numbered snapshots, so a late one cannot undo a newer one. The helpers list the whole folder, so
 * stray temporary files and copies show up as well. The last tests put saving under load, with
 * threads in one process and with child processes killed partway.
 */
#include "shell/core/settings_file.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <ctime>
#include <random>
#include <thread>

#include "shell_test_support.hpp"

namespace tessellon::shell {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Sorted because directory_iterator gives no fixed order. Comparing the complete list also catches
// files that should not be there.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// For settings.json this collects names starting with "settings.json.unreadable-". The order is
// unspecified, so callers check that there is exactly one before using the first.
std::vector<fs::path> asides_of(const fs::path& file) {
  std::vector<fs::path> out;
  const std::string prefix = file.filename().string() + ".unreadable-";
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    if (entry.path().filename().string().starts_with(prefix)) out.push_back(entry.path());
  }
  return out;
}

// Compares only the start of a line, since the warnings end in details such as the parser's
// message.
bool has_line(const std::vector<std::string>& lines, const std::string& start) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.starts_with(start); });
}

// Builds records whose length depends on n, so a file cut short or mixed from two saves would not
// read back equal. Entry 0 gets port 40000, and the cast holds up to i = 25535, which gives 65535;
// the tests stay below 300.
Settings with_connections(std::size_t n, std::string context) {
  Settings s;
  s.last_context = std::move(context);
  for (std::size_t i = 0; i < n; ++i) {
    s.connections.push_back({fmt::format("c{}", i), fmt::format("Machine {}", i),
                             fmt::format("user@host-{}.example", i),
                             static_cast<std::uint16_t>(40000 + i), std::nullopt});
  }
  return s;
}

TEST(SettingsFile, MissingFileGivesDefaultsSilently) {
  TempDir dir;
  LogCapture log;
  SettingsFile file(dir / "settings.json");
  const SettingsRead read = file.load();
  EXPECT_EQ(read.settings, Settings{});
  EXPECT_FALSE(read.existed);
  EXPECT_FALSE(read.bad_file);
  // A missing file is the normal first start, so it must not log a warning, unlike the bad files
  // below.
  EXPECT_TRUE(log.lines().empty());
}

TEST(SettingsFile, GoodFileIsReadAndExisted) {
  TempDir dir;
  write_file(dir / "settings.json", R"({"firstRunDone": true, "uiOpen": "desktop"})");
  SettingsFile file(dir / "settings.json");
  const SettingsRead read = file.load();
  EXPECT_TRUE(read.existed);
  EXPECT_FALSE(read.bad_file);
  EXPECT_TRUE(read.settings.first_run_done);
  EXPECT_EQ(read.settings.ui_open, UiOpen::Desktop);
  // A good file is saved over without a copy.
  ASSERT_TRUE(file.save(file.snapshot(read.settings)));
  EXPECT_TRUE(asides_of(dir / "settings.json").empty());
}

// Each bad file gives the defaults with its warning, and survives the first save as a copy.
TEST(SettingsFile, BadFilesFallBackAndAreKeptAside) {
  struct Case {
    std::string name;
    std::string bytes;
  };
  // One bad part spoils the whole file: the good connection beside the bad uiOpen is not rescued.
  // Port 70000 is above 65535, the bytes ff and fe never occur in UTF-8, and "{} {}" has a second
  // value after a complete one. An empty file counts as bad, not as missing.
  const Case cases[] = {
      {"empty", ""},
      {"broken json", R"({"firstRunDone": tru)"},
      {"not an object", "[1, 2]"},
      {"bad uiOpen beside good connections",
       R"({"uiOpen": "sometimes", "connections": [{"id": "a", "label": "A", "target": "t"}]})"},
      {"null connections", R"({"connections": null})"},
      {"port out of range",
       R"({"connections": [{"id": "a", "label": "A", "target": "t", "localPort": 70000}]})"},
      {"repeated key", R"({"lastConnection": "a", "lastConnection": "b"})"},
      {"not UTF-8", "{\"lastContext\": \"\xff\xfe\"}"},
      {"trailing text", "{} {}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir / "settings.json";
    write_file(path, c.bytes);
    LogCapture log;
    SettingsFile file(path);
    const SettingsRead read = file.load();
    EXPECT_EQ(read.settings, Settings{});
    EXPECT_TRUE(read.existed);
    EXPECT_TRUE(read.bad_file);
    EXPECT_TRUE(
        has_line(log.lines(), fmt::format("warning: ignoring unreadable {}: ", path.string())))
        << ::testing::PrintToString(log.lines());
    // Nothing happens to the file until the app saves over it.
    EXPECT_EQ(read_file(path), c.bytes);
    EXPECT_TRUE(asides_of(path).empty());

    Settings changed;
    // Any value other than the default will do. It makes the comparison below prove that this
    // record was written, not merely that defaults were read.
    changed.last_app_version = "1.2.4";
    ASSERT_TRUE(file.save(file.snapshot(changed)));
    EXPECT_EQ(parse_settings_text(read_file(path)).value(), changed);
    const auto asides = asides_of(path);
    // Stops the test here if there is no copy, as asides[0] would otherwise read past the end.
    ASSERT_EQ(asides.size(), 1u);
    EXPECT_EQ(read_file(asides[0]), c.bytes);
    EXPECT_TRUE(has_line(log.lines(), fmt::format("warning: kept the unreadable {} as {}",
                                                  path.string(), asides[0].string())))
        << ::testing::PrintToString(log.lines());

    // Only the first save keeps a copy: later saves write over the app's own file.
    ASSERT_TRUE(file.save(file.snapshot(Settings{})));
    EXPECT_EQ(asides_of(path).size(), 1u);
  }
}

TEST(SettingsFile, FolderInPlaceCannotBeReadNorSavedOver) {
  TempDir dir;
  const fs::path path = dir / "settings.json";
  fs::create_directory(path);
  write_file(path / "inside", "kept");
  LogCapture log;
  SettingsFile file(path);
  const SettingsRead read = file.load();
  EXPECT_EQ(read.settings, Settings{});
  EXPECT_TRUE(read.existed);
  EXPECT_TRUE(has_line(log.lines(), fmt::format("warning: cannot read {}: ", path.string())))
      << ::testing::PrintToString(log.lines());

  // A directory is the one odd entry that is not moved aside: the save fails and both the
  // directory and its contents stay. The FIFO and the link in the next test are moved instead.
  auto saved = file.save(file.snapshot(Settings{}));
  EXPECT_FALSE(saved);
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_EQ(read_file(path / "inside"), "kept");
  // A failed save leaves no temporary file behind.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

// Reading one of these ends by itself: a read that waits for a FIFO's writer or reads a device
// without end would hang. The bound only tells such a hang from a slow machine, so it is wide:
// many times what reading a good file took in this run.
TEST(SettingsFile, OnlyASmallRegularFileIsReadAndAnythingElseMovesAside) {
  std::chrono::steady_clock::duration baseline{};
  {
    TempDir dir;
    write_file(dir / "settings.json", R"({"firstRunDone": true})");
    SettingsFile good(dir / "settings.json");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(good.load().bad_file);
    baseline = std::chrono::steady_clock::now() - started;
  }
  // The larger of the two wins. A good read of 1 ms gives 1 s, so the 30 s floor holds; one of 50
  // ms gives 50 s.
  const auto bound = std::max<std::chrono::steady_clock::duration>(std::chrono::seconds(30),
                                                                    baseline * 1000);
  // A big file of valid settings: too big to be the app's file, so never read whole (the reason
  // says it was judged by its size).
  const std::string huge = R"({"firstRunDone": true, "x": ")" + std::string(16 * 1024 * 1024, 'a') +
                           R"("})";
  struct Case {
    std::string name;
    // Returns void because the ASSERT macros need that. A failed ASSERT leaves only the lambda,
    // not the test around it.
    std::function<void(const fs::path&)> make;
    std::string reason;
  };
  const std::vector<Case> cases{
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "not a regular file"},
      {"a link to a device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       "not a regular file"},
      {"a file over 16 MiB", [&](const fs::path& p) { write_file(p, huge); },
       "larger than 16 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir / "settings.json";
    c.make(path);
    LogCapture log;
    SettingsFile file(path);
    // Loads on another thread so that this one can stop waiting. The future from std::async joins
    // in its destructor, so a stuck reader would hang the test even after the time ran out.
    auto reading = std::async(std::launch::async, [&file] { return file.load(); });
    const bool prompt = reading.wait_for(bound) == std::future_status::ready;
    if (!prompt) {
      // Unblock a reader that waits for a writer, so that the test can end.
      const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    const SettingsRead read = reading.get();
    EXPECT_TRUE(prompt);
    EXPECT_EQ(read.settings, Settings{});
    EXPECT_TRUE(read.existed);
    EXPECT_TRUE(read.bad_file);
    EXPECT_TRUE(has_line(log.lines(),
                        fmt::format("warning: cannot read {}: {}", path.string(), c.reason)))
        << ::testing::PrintToString(log.lines());

    // The first save moves the entry aside as it is and writes a file of the app's own.
    Settings changed;
    changed.last_app_version = "1.2.4";
    ASSERT_TRUE(file.save(file.snapshot(changed)));
    // symlink_status looks at the entry itself. Following a link would judge its target, and a
    // link left at the path could then pass as the app's own file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    EXPECT_EQ(parse_settings_text(read_file(path)).value(), changed);
    const auto asides = asides_of(path);
    ASSERT_EQ(asides.size(), 1u);
    // The type must survive, which shows that the entry was renamed and not copied: reading
    // /dev/zero to copy it would not end, and the link has to stay a link.
    EXPECT_EQ(fs::symlink_status(asides[0]).type(), c.name == "a FIFO" ? fs::file_type::fifo
                                                    : c.name == "a link to a device"
                                                        ? fs::file_type::symlink
                                                        : fs::file_type::regular);
    if (c.name == "a file over 16 MiB") {
      EXPECT_EQ(fs::file_size(asides[0]), huge.size());
    }
  }
}

TEST(SettingsFile, AsideNeverReplacesAnEarlierCopy) {
  TempDir dir;
  const fs::path path = dir / "settings.json";
  // Earlier copies under every name this call could pick within the next few seconds.
  const std::time_t now = std::time(nullptr);
  // Takes the names for this second and the next two, so the calls below find their plain name in
  // use even if the clock ticks on in between.
  for (int dt = 0; dt < 3; ++dt) {
    const std::time_t t = now + dt;
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    // The names are in UTC, hence the Z. tm_year counts from 1900 and tm_mon from 0, so 124 and 0
    // become 2024 and 01.
    write_file(
        fmt::format("{}.unreadable-{:04}{:02}{:02}T{:02}{:02}{:02}Z", path.string(),
                    tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec),
        "earlier");
  }
  write_file(path, "first bad");
  auto first = keep_unreadable_aside(path);
  // The outer test asks whether the call succeeded, the inner one whether there was a file to
  // keep.
  ASSERT_TRUE(first && *first);
  write_file(path, "second bad");
  auto second = keep_unreadable_aside(path);
  ASSERT_TRUE(second && *second);

  EXPECT_NE(**first, **second);
  // With the plain name taken, numbering starts at 2. The second copy gets another number or, if
  // the second has changed, another time, so the test only asks that the two names differ.
  EXPECT_TRUE((*first)->filename().string().ends_with("Z-2")) << **first;
  EXPECT_EQ(read_file(**first), "first bad");
  EXPECT_EQ(read_file(**second), "second bad");
  int earlier = 0;
  for (const auto& aside : asides_of(path)) earlier += read_file(aside) == "earlier";
  EXPECT_EQ(earlier, 3);
}

TEST(SettingsFile, NothingToKeepAsideWhenTheFileIsGone) {
  TempDir dir;
  auto aside = keep_unreadable_aside(dir / "settings.json");
  // Having nothing to move is a success with an empty value, not an error, so a save over a
  // missing file need not treat it specially.
  ASSERT_TRUE(aside);
  EXPECT_FALSE(*aside);
}

TEST(SettingsFile, SaveCreatesMissingFoldersAndWritesTheWholeRecord) {
  TempDir dir;
  const fs::path path = dir / "a" / "b" / "settings.json";
  Settings s = with_connections(2, "org");
  ASSERT_TRUE(save_settings(s, path));
  EXPECT_EQ(read_file(path), settings_file_text(s));
  EXPECT_EQ(names_in(path.parent_path()), std::vector<std::string>{"settings.json"});
}

TEST(SettingsFile, OlderSnapshotNeverReplacesANewerOne) {
  TempDir dir;
  SettingsFile file(dir / "settings.json");
  file.load();
  const SettingsSnapshot older = file.snapshot(with_connections(1, "older"));
  const SettingsSnapshot newer = file.snapshot(with_connections(2, "newer"));
  ASSERT_TRUE(file.save(newer));
  // Saving the stale snapshot reports success without writing. The order in which the snapshots
  // were taken decides, not the order of the saves.
  ASSERT_TRUE(file.save(older));
  EXPECT_EQ(parse_settings_text(read_file(dir / "settings.json")).value(), newer.settings);
}

TEST(SettingsFile, LoadClearsWhatInterruptedSavesLeftBehind) {
  TempDir dir;
  TempDir elsewhere;
  // Of these names only this one has the number-number-hex middle of a temporary file. The three
  // below are near misses: no middle part, a word as the middle, and another stem.
  write_file(dir / "settings.4242-0-00000000deadbeef.json.tmp", "{\"half");
  write_file(dir / "settings.json.tmp", "not ours");
  write_file(dir / "settings.backup.json.tmp", "not ours");
  write_file(dir / "other.1.json.tmp", "not ours either");
  write_file(dir / "settings.json", "{}");
  // A link with the name of ours stays, and so does what it points at.
  write_file(elsewhere / "kept", "a file of the user's");
  fs::create_symlink(elsewhere / "kept", dir / "settings.4243-1-00000000feedf00d.json.tmp");
  std::vector<std::string> expected{"other.1.json.tmp", "settings.4243-1-00000000feedf00d.json.tmp",
                                    "settings.backup.json.tmp", "settings.json",
                                    "settings.json.tmp"};
  // Another user's file with the name of ours stays (only root can make one).
  if (::geteuid() == 0) {
    const auto foreign = dir / "settings.4244-2-0123456789abcdef.json.tmp";
    write_file(foreign, "{}");
    ASSERT_EQ(::chown(foreign.c_str(), 4242, 4242), 0);
    // Keeps the list in the sorted order names_in returns: digits sort before letters, so 4244
    // belongs after 4243 and before "backup", which is index 2.
    expected.insert(expected.begin() + 2, foreign.filename().string());
  }
  SettingsFile file(dir / "settings.json");
  file.load();
  EXPECT_EQ(names_in(dir.path()), expected);
  EXPECT_EQ(read_file(elsewhere / "kept"), "a file of the user's");
}

TEST(SettingsFile, ConcurrentSavesEndWithTheLastChange) {
  testing::ShellHarness h;
  constexpr int kThreads = 8;
  constexpr int kSaves = 100;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Seeding with the thread's number repeats each thread's sizes from run to run; how the
      // threads interleave still varies.
      std::mt19937 random(t);
      for (int n = 0; n < kSaves; ++n) {
        auto saved = change_settings(*h.shell, [&](Settings& s) {
          s.last_context = fmt::format("t{}-{}", t, n);
          // Takes 0 to 19 connections, so the file grows and shrinks between saves and a short
          // record written over a long one would leave a visible tail.
          s.connections = with_connections(random() % 20, "").connections;
        });
        if (!saved) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);

  auto on_disk = parse_settings_text(read_file(h.shell->settings_path));
  ASSERT_TRUE(on_disk) << on_disk.error();
  // Which thread finishes last is not fixed, so the file is compared with the shell's settings in
  // memory instead of a known value.
  EXPECT_EQ(*on_disk, settings_snapshot(*h.shell));
  EXPECT_EQ(names_in(h.shell->settings_path.parent_path()),
            std::vector<std::string>{"settings.json"});
}

// A process killed at any moment of a save leaves the previous or the new file, whole.
TEST(SettingsFile, KillDuringSavesNeverLeavesATruncatedFile) {
  TempDir dir;
  const fs::path path = dir / "settings.json";
  // Puts a good file in place first, so a child killed before its first save still leaves
  // something whole to read.
  ASSERT_TRUE(save_settings(with_connections(3, "start"), path));

  std::mt19937 random(std::random_device{}());
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  int rounds = 0;
  // Ends after 60 rounds or 1.5 seconds, whichever comes first, which bounds the test on a slow
  // machine.
  while (rounds < 60 && std::chrono::steady_clock::now() < until) {
    ++rounds;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      SettingsFile file(path);
      // The child saves without end and can leave this loop only by the signal, which is why the
      // parent insists on WIFSIGNALED. A normal exit would mean that the round tested nothing.
      for (std::size_t n = 0;; ++n) {
        file.save(file.snapshot(with_connections(n % 300, fmt::format("n{}", n))));
      }
      ::_exit(0);
    }
    // Waits 0 to just under 20 ms, so the kill can land before the first save, within one or
    // between two.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    ::kill(child, SIGKILL);
    int status = 0;
    // Reaps the child before reading, so no writer is left and the text below is what the kill
    // left behind.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    const std::string text = read_file(path);
    ASSERT_FALSE(text.empty()) << "round " << rounds;
    auto settings = parse_settings_text(text);
    ASSERT_TRUE(settings) << "round " << rounds << ": " << settings.error();
  }

  SettingsFile file(path);
  const SettingsRead read = file.load();
  EXPECT_FALSE(read.bad_file);
  // Killed children may leave temporary files, and the load just above has to clear them.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

}  // namespace
}  // namespace tessellon::shell
