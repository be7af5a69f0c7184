#include "util/logging.hpp"

#include <glib.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "runtime/glib_log_bridge.hpp"
#include "runtime/glib_log_quiet.hpp"
#include "util/log_file.hpp"
#include "test_support.hpp"

namespace tessellon {
namespace {

TEST(Logging, AFullFileBecomesThePreviousOneInsteadOfGrowingPastItsLimit) {
  testing::TempDir dir;
  const auto file = dir / "logs" / "tessellon.log";
  const auto previous = dir / "logs" / "tessellon.log.1";
  ASSERT_TRUE(logging::init_log_file(file, 400));
  auto log = logging::get("tessellon_desktop_lib::test::logging");
  for (int i = 0; i < 40; ++i) log->info("record number {}", i);
  const std::string text = testing::read_file(file);
  const std::string before = testing::read_file(previous);
  EXPECT_LE(text.size(), 400u);
  EXPECT_LE(before.size(), 400u);
  EXPECT_NE(text.find("record number 39"), std::string::npos);
  EXPECT_EQ(text.find("record number 0\n"), std::string::npos);
  // The records just before the current file's are in the previous one; one rotation only.
  const auto first = text.substr(text.find("record number ") + 14);
  const int first_now = std::stoi(first);
  EXPECT_NE(before.find("record number " + std::to_string(first_now - 1) + "\n"),
            std::string::npos);
  EXPECT_EQ(before.find("record number 0\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "logs" / "tessellon.log.2"));
  // UTC stamp, level and target on every record.
  EXPECT_NE(text.find("Z info tessellon_desktop_lib::test::logging: record number 39"),
            std::string::npos);
}

// A disk of its own for the log: while full it takes `room` more bytes, then refuses.
struct SmallDisk {
  bool full = false;
  std::size_t room = 0;

  logging::LogWriter writer() {
    return [this](int fd, const void* data, std::size_t size) -> ssize_t {
      if (full) {
        if (room == 0) {
          errno = ENOSPC;
          return -1;
        }
        size = std::min(size, room);
        room -= size;
      }
      return ::write(fd, data, size);
    };
  }
};

// Every line of `text` is a whole record: stamp, level, target and message, then a line end.
void expect_whole_records(const std::string& text) {
  EXPECT_TRUE(text.empty() || text.ends_with('\n')) << text;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_NE(line.find("Z info t: "), std::string::npos) << line;
  }
}

TEST(Logging, AFullDiskRotatesNothingAndKeepsTheHistory) {
  testing::TempDir dir;
  const auto file = dir / "tessellon.log";
  const auto previous = dir / "tessellon.log.1";
  SmallDisk disk;
  auto sink = logging::open_log_file(file, 400, disk.writer());
  ASSERT_TRUE(sink);
  spdlog::logger log("t", sink);
  // History in both files, the current one at its limit: the next record would rotate.
  for (int i = 0; i < 100 && !(std::filesystem::exists(previous) &&
                                testing::read_file(file).size() > 400 - 40);
       ++i) {
    log.info("history {}", i);
  }
  const std::string held = testing::read_file(file);
  const std::string held_before = testing::read_file(previous);
  ASSERT_GT(held.size(), 400u - 40);
  ASSERT_FALSE(held_before.empty());
  disk.full = true;
  disk.room = 7;  // part of the next record gets in
  for (int i = 0; i < 500; ++i) log.info("a bad line {}", i);
  EXPECT_EQ(testing::read_file(file), held);
  EXPECT_EQ(testing::read_file(previous), held_before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            2);
  disk.full = false;
  log.info("room again");
  EXPECT_EQ(testing::read_file(previous), held);
  EXPECT_NE(testing::read_file(file).find("room again"), std::string::npos);
  expect_whole_records(testing::read_file(previous));
  expect_whole_records(testing::read_file(file));
}

// The file a rotation started is written at its end as the first one is: a record the disk cut
// short and that was taken out again leaves no gap of zero bytes before the next, and the size
// that decides the next rotation is the file's own.
TEST(Logging, ARecordCutShortAfterARotationLeavesNoGapAndTheLimitHolds) {
  testing::TempDir dir;
  const auto file = dir / "tessellon.log";
  const auto previous = dir / "tessellon.log.1";
  SmallDisk disk;
  auto sink = logging::open_log_file(file, 400, disk.writer());
  ASSERT_TRUE(sink);
  spdlog::logger log("t", sink);
  for (int i = 0; i < 100 && !std::filesystem::exists(previous); ++i) log.info("history {}", i);
  ASSERT_TRUE(std::filesystem::exists(previous));
  disk.full = true;
  disk.room = 7;
  log.info("cut short");
  disk.full = false;
  log.info("room again");
  const std::string text = testing::read_file(file);
  EXPECT_EQ(text.find('\0'), std::string::npos) << text.size();
  expect_whole_records(text);
  // A record one byte longer than the room left must start a new file.
  const std::size_t per_record = text.size() - text.rfind('\n', text.size() - 2) - 1 -
                                 std::string_view("room again").size();
  ASSERT_LT(text.size() + per_record, 400u);
  log.info("{}", std::string(400 - text.size() + 1 - per_record, 'x'));
  EXPECT_LE(std::filesystem::file_size(file), 400u);
  EXPECT_EQ(testing::read_file(previous), text);
}

TEST(Logging, ARecordLongerThanTheLimitIsCutAndAnEmptyFileNeverRotates) {
  testing::TempDir dir;
  const auto file = dir / "tessellon.log";
  const auto previous = dir / "tessellon.log.1";
  const std::string older = "2026-12-14T15:36:48.123Z info t: from before\n";
  std::ofstream(previous, std::ios::binary) << older;
  auto sink = logging::open_log_file(file, 400);
  ASSERT_TRUE(sink);
  spdlog::logger log("t", sink);
  log.info("{}", std::string(1000, 'x'));
  EXPECT_EQ(testing::read_file(previous), older);
  const std::string text = testing::read_file(file);
  EXPECT_EQ(text.size(), 400u);
  expect_whole_records(text);
}

TEST(Logging, GlibWarningsArriveAndQuieterRecordsDoNot) {
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
  sink->set_formatter(logging::make_formatter());
  logging::shared_sinks()->add_sink(sink);
  route_glib_logs();
  g_log_structured("Gtk", G_LOG_LEVEL_WARNING, "MESSAGE", "a widget warned");
  g_log_structured("Gtk", G_LOG_LEVEL_DEBUG, "MESSAGE", "a debug note");
  logging::shared_sinks()->remove_sink(sink);
  const auto records = sink->last_formatted();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].find("warning tessellon_desktop_lib::platform::Gtk: a widget warned"),
            std::string::npos);
}

TEST(Logging, TheFolderChoosersOwnComplaintsStayQuietOnlyWhileItIsOpen) {
  constexpr const char* kTreeModel =
      "gtk_tree_model_get_iter_first: assertion 'GTK_IS_TREE_MODEL (tree_model)' failed";
  constexpr const char* kUnrealised =
      "gtk_widget_event: assertion 'WIDGET_REALIZED_FOR_EVENT (widget, event)' failed";
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
  sink->set_formatter(logging::make_formatter());
  logging::shared_sinks()->add_sink(sink);
  route_glib_logs();
  auto critical = [](const char* domain, const char* message) {
    g_log_structured(domain, G_LOG_LEVEL_CRITICAL, "MESSAGE", "%s", message);
  };
  {
    QuietFolderChooser open;
    critical("Gtk", kTreeModel);
    critical("Gtk", kUnrealised);
    critical("Gtk", "gtk_widget_show: assertion 'GTK_IS_WIDGET (widget)' failed");
    critical("WebKit", kTreeModel);
  }
  critical("Gtk", kTreeModel);
  logging::shared_sinks()->remove_sink(sink);
  const auto records = sink->last_formatted();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_NE(records[0].find("error tessellon_desktop_lib::platform::Gtk: gtk_widget_show"),
            std::string::npos);
  EXPECT_NE(records[1].find("error tessellon_desktop_lib::platform::WebKit: gtk_tree_model"),
            std::string::npos);
  EXPECT_NE(records[2].find("error tessellon_desktop_lib::platform::Gtk: gtk_tree_model"),
            std::string::npos);
}

}  // namespace
}  // namespace tessellon
