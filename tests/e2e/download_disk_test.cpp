// Page downloads at the disk's limits, in a real `main` under Xvfb: the move of a large download
// to another disk leaves the windows free, a download the download folder cannot take stays
// where the notice says, and one stopped for space leaves nothing behind.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <stdlib.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/disk_space.hpp"
#include "desktop/download_leftovers.hpp"
#include "e2e/loopback_server.hpp"
#include "e2e/main_window_fixture.hpp"
#include "ipc/page_assets.hpp"
#include "platform/app_origin.hpp"
#include "platform/download_guard.hpp"
#include "platform/window_set.hpp"
#include "unit/test_support.hpp"

namespace tessellon::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

// A page that downloads `path` as `name` by itself (a page's first download needs no click).
std::string download_page(const std::string& path, const std::string& name) {
  return "<!doctype html><html><body><a id=d download='" + name + "' href='" + path +
         "'>d</a><script>document.getElementById('d').click();</script></body></html>";
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& file : fs::directory_iterator(folder, ec)) names.push_back(file.path().filename());
  std::ranges::sort(names);
  return names;
}

// A fixed amount of free space on every disk.
desktop::SpaceReader free_space(std::uint64_t free) {
  return [free](const fs::path&) -> std::expected<desktop::DiskSpace, std::string> {
    return desktop::DiskSpace{.free = free, .total = std::uint64_t{1} << 40};
  };
}

class DownloadDiskTest : public testing::MainWindowFixture {
 protected:
  static constexpr std::size_t kLargeSize = std::size_t{200} * 1000 * 1000;

  static void SetUpTestSuite() {
    large = new std::string(kLargeSize, 'x');
    server = new testing::LoopbackServer([](SoupServerMessage* message, std::string_view path,
                                            GHashTable*) {
      soup_server_message_set_status(message, 200, nullptr);
      if (path == "/large.bin" || path == "/four.bin") {
        const std::size_t size = path == "/large.bin" ? kLargeSize : 4 * MiB;
        soup_server_message_set_response(message, "application/octet-stream",
                                         SOUP_MEMORY_STATIC, large->data(), size);
      } else if (path == "/small.txt") {
        soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_STATIC, "small", 5);
      } else if (path == "/stall.bin") {
        // 1 MiB of a longer file, then nothing more.
        SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
        soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
        soup_message_body_append(soup_server_message_get_response_body(message),
                                 SOUP_MEMORY_STATIC, large->data(), MiB);
      } else {
        static const std::map<std::string, std::string> pages = {
            {"/large", download_page("/large.bin", "large.bin")},
            {"/four", download_page("/four.bin", "four.bin")},
            {"/small", download_page("/small.txt", "small.txt")},
            {"/small-wk", download_page("/small.txt", "kept-looks-partial.wkdownload")},
            {"/stall", download_page("/stall.bin", "stall.bin")},
        };
        auto found = pages.find(std::string(path));
        testing::LoopbackServer::send_page(
            message, found == pages.end() ? std::string_view() : std::string_view(found->second));
      }
    });
    context = webkit_web_context_new();
    register_app_origin(context, ipc::embedded_page_assets());
  }
  static void TearDownTestSuite() {
    g_object_unref(context);
    delete server;
    delete large;
  }

  void SetUp() override {
    open_shell(context, server->origin(), temp_dir / "settings.json");
    windows->set_download_notice([this](const std::string& text, std::function<void()> seen) {
      notices.push_back(text);
      if (seen) to_be_seen.push_back(std::move(seen));
    });
  }
  void TearDown() override {
    if (windows) windows->set_download_notice({});
    MainWindowFixture::TearDown();
  }
  // Opens `main` anew at the page `path` of the server.
  void load(const std::string& path) {
    if (windows->has_window("main")) {
      windows->close("main");
      spin_until([&] { return !windows->has_window("main"); });
    }
    ASSERT_NE(open_main(server->origin() + path), nullptr);
  }
  bool logged_any(const std::string& part) const {
    return std::ranges::any_of(log.lines(),
                               [&](const std::string& line) { return line.contains(part); });
  }

  inline static std::string* large = nullptr;
  inline static testing::LoopbackServer* server = nullptr;
  inline static WebKitWebContext* context = nullptr;
  testing::TempDir temp_dir;
  const fs::path downloads = temp_dir / "Downloads";
  const fs::path parts = temp_dir / "parts";
  std::vector<std::string> notices;
  // What records a notice the user must see as seen, once its window shows it.
  std::vector<std::function<void()>> to_be_seen;
  testing::LogCapture log;
};

// The engine writes into a part folder on /dev/shm; the finished file is copied to the temporary
// folder's disk and synced there on the guard's disk worker, never on the main loop: the space
// check of the download folder's disk, which that worker makes just before the copy, runs on
// another thread. How long the main loop waits meanwhile is bench/download_copy_bench's figure.
TEST_F(DownloadDiskTest, ALargeDownloadMovedToAnotherDiskNeverHoldsUpTheMainLoop) {
  testing::OtherDiskDir other_disk;
  if (!other_disk.path()) GTEST_SKIP() << "no /dev/shm here";
  const fs::path other_parts = *other_disk.path();
  struct Reads {
    std::mutex mu;
    std::vector<std::thread::id> of_folder_disk;  // the threads that read the folder's disk
  };
  auto reads = std::make_shared<Reads>();
  const auto any_space = free_space(std::uint64_t{1} << 39);
  windows->set_download_places(DownloadPlaces{
      .folder = downloads,
      .parts = other_parts,
      .read_space = [reads, any_space](const fs::path& at) {
        if (!at.string().starts_with("/dev/shm")) {
          std::lock_guard lock(reads->mu);
          reads->of_folder_disk.push_back(std::this_thread::get_id());
        }
        return any_space(at);
      }});
  load("/large");
  const bool saved = spin_until([&] { return logged_any("info: saved a download as large.bin"); }, 120s);
  std::error_code ec;
  const auto size = fs::file_size(downloads / "large.bin", ec);
  const auto left = names_in(other_parts);
  ASSERT_TRUE(saved);
  EXPECT_EQ(size, kLargeSize);
  EXPECT_TRUE(left.empty());
  std::lock_guard lock(reads->mu);
  ASSERT_FALSE(reads->of_folder_disk.empty()) << "the move never checked the folder's disk";
  for (const auto& thread : reads->of_folder_disk) {
    EXPECT_NE(thread, std::this_thread::get_id()) << "the folder's disk was read on the main loop";
  }
}

// A file stands where the download folder should be made: the finished download stays in its
// part folder, the notice says where, and the next start's sweep leaves it there, whatever the
// page named it (the engine's own ending for partial files too). It tells of it again until the
// notice has shown, and no more after.
TEST_F(DownloadDiskTest, AFinishedDownloadTheFolderCannotTakeStaysWhereTheNoticeSays) {
  std::ofstream(temp_dir / "blocked") << "a file";
  const fs::path folder = temp_dir / "blocked" / "Downloads";
  windows->set_download_places(
      DownloadPlaces{.folder = folder, .parts = parts, .read_space = free_space(std::uint64_t{1} << 39)});
  for (const std::string name : {"small.txt", "kept-looks-partial.wkdownload"}) {
    SCOPED_TRACE(name);
    fs::remove_all(parts);
    notices.clear();
    load(name == "small.txt" ? "/small" : "/small-wk");
    ASSERT_TRUE(spin_until([&] { return !notices.empty(); }, 20s));
    const auto part_folders = names_in(parts);
    ASSERT_EQ(part_folders.size(), 1u);
    const fs::path kept = parts / part_folders[0] / name;
    EXPECT_EQ(notices, std::vector<std::string>{download_kept_text(folder, kept)});
    EXPECT_EQ(read_file(kept), "small");
    const auto unseen =
        desktop::remove_leftover_part_folders(parts, std::chrono::system_clock::now() + 1s);
    EXPECT_EQ(unseen.kept, std::vector<fs::path>{kept});
    EXPECT_EQ(unseen.untold, std::vector<fs::path>{kept});
    ASSERT_EQ(to_be_seen.size(), 1u);
    to_be_seen.front()();
    to_be_seen.clear();
    ASSERT_TRUE(spin_until([&] { return fs::exists(kept.parent_path() / desktop::kKeptRecord); },
                           20s));
    const auto sweep =
        desktop::remove_leftover_part_folders(parts, std::chrono::system_clock::now() + 1s);
    EXPECT_EQ(sweep.kept, std::vector<fs::path>{kept});
    EXPECT_TRUE(sweep.untold.empty());
    EXPECT_TRUE(sweep.removed.empty());
    EXPECT_EQ(read_file(kept), "small");
  }
}

// The disk of the download folder hangs (a mount that no longer answers) as the finished file is
// about to be copied there: the app's end lets the copy go at once, and the next start tells of
// the whole file where it was kept, until that notice has shown.
TEST_F(DownloadDiskTest, AQuitDuringASlowCopyEndsAtOnceAndTheNextStartTellsOfTheFile) {
  testing::OtherDiskDir other_disk;
  if (!other_disk.path()) GTEST_SKIP() << "no /dev/shm here";
  const fs::path other_parts = *other_disk.path();
  struct Hang {
    std::mutex mu;
    std::condition_variable over;
    bool released = false;
    std::atomic<int> waiting{0};
  };
  auto hang = std::make_shared<Hang>();
  windows->set_download_places(DownloadPlaces{
      .folder = downloads,
      .parts = other_parts,
      .read_space = [hang](const fs::path& at) -> std::expected<desktop::DiskSpace, std::string> {
        if (!at.string().starts_with("/dev/shm")) {
          ++hang->waiting;
          std::unique_lock lock(hang->mu);
          // Released by the test; the bound only ends a test whose quit waited for the disk.
          hang->over.wait_for(lock, 60s, [&] { return hang->released; });
          --hang->waiting;
        }
        return desktop::DiskSpace{.free = std::uint64_t{1} << 39, .total = std::uint64_t{1} << 40};
      }});
  load("/small");
  // The space check of the running download and the save of the finished one both hang.
  ASSERT_TRUE(spin_until([&] { return hang->waiting == 2; }, 20s));
  shell.reset();
  windows.reset();
  // The windows went while both still hang: nothing waited for the disk.
  const int still_hanging = hang->waiting;
  {
    std::lock_guard lock(hang->mu);
    hang->released = true;
  }
  hang->over.notify_all();
  EXPECT_EQ(still_hanging, 2) << "letting go of the windows waited for the hung disk";
  // The copy let go of stops by itself; nothing of it reaches the download folder.
  ASSERT_TRUE(spin_until([&] { return hang->waiting == 0; }, 10s));
  spin_for(200ms);
  EXPECT_TRUE(names_in(downloads).empty());
  const auto part_folders = names_in(other_parts);
  ASSERT_EQ(part_folders.size(), 1u);
  const fs::path kept = other_parts / part_folders[0] / "small.txt";
  const auto next_start =
      desktop::remove_leftover_part_folders(other_parts, std::chrono::system_clock::now() + 1s);
  const auto unseen =
      desktop::remove_leftover_part_folders(other_parts, std::chrono::system_clock::now() + 1s);
  const bool told = desktop::record_told(kept.parent_path()).has_value();  // its notice showed
  const auto start_after =
      desktop::remove_leftover_part_folders(other_parts, std::chrono::system_clock::now() + 1s);
  const std::string content = read_file(kept);
  EXPECT_EQ(next_start.kept, std::vector<fs::path>{kept});
  EXPECT_EQ(next_start.untold, std::vector<fs::path>{kept});
  EXPECT_EQ(downloads_kept_at_quit_text(next_start.untold),
            "A download finished as Tessellon quit, before it reached your download folder. It "
            "is kept at " + kept.string() + ".");
  EXPECT_EQ(unseen.untold, std::vector<fs::path>{kept});
  EXPECT_TRUE(told);
  EXPECT_EQ(start_after.kept, std::vector<fs::path>{kept});
  EXPECT_TRUE(start_after.untold.empty());
  EXPECT_EQ(content, "small");
}

// The engine's network process dies while a download arrives: the failure is told, and what had
// arrived goes.
TEST_F(DownloadDiskTest, ADownloadWhoseNetworkProcessDiesIsToldAsFailedAndLeavesNothing) {
  windows->set_download_places(DownloadPlaces{
      .folder = downloads, .parts = parts, .read_space = free_space(std::uint64_t{1} << 39)});
  load("/stall");
  auto partial = [&] {
    for (const auto& folder : names_in(parts)) {
      std::error_code ec;
      if (fs::file_size(parts / folder / "stall.bin.wkdownload", ec) >= MiB) return true;
    }
    return false;
  };
  ASSERT_TRUE(spin_until(partial, 20s)) << names_in(parts).size();
  const auto network = testing::child_processes("WebKitNetworkPr");
  ASSERT_FALSE(network.empty());
  for (const pid_t pid : network) ::kill(pid, SIGKILL);
  EXPECT_TRUE(spin_until([&] { return !notices.empty(); }, 20s));
  EXPECT_EQ(notices, std::vector<std::string>{std::string(kDownloadFailedText)});
  EXPECT_TRUE(spin_until([&] { return names_in(parts).empty(); }, 10s)) << names_in(parts).size();
  EXPECT_TRUE(names_in(downloads).empty());
}

// 4 MiB where 3 MiB are free: each stop leaves no part folder and no line about one that stayed.
TEST_F(DownloadDiskTest, ADownloadStoppedForSpaceLeavesNoFolderAndNoFalseComplaint) {
  windows->set_download_places(DownloadPlaces{.folder = downloads,
                                              .parts = parts,
                                              .space = desktop::SpaceRule{.floor = MiB},
                                              .read_space = free_space(3 * MiB)});
  for (int run = 0; run < 4; ++run) {
    SCOPED_TRACE(run);
    notices.clear();
    load("/four");
    ASSERT_TRUE(spin_until([&] { return !notices.empty(); }, 20s));
    EXPECT_EQ(notices, std::vector<std::string>{std::string(kDownloadStoppedText)});
    EXPECT_TRUE(spin_until([&] { return names_in(parts).empty(); }, 10s)) << names_in(parts).size();
  }
  spin_for(300ms);
  EXPECT_FALSE(logged_any("could not remove"));
  EXPECT_TRUE(names_in(downloads).empty());
}

}  // namespace
}  // namespace tessellon::platform
