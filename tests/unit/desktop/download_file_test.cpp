#include "desktop/download_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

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

TEST(DownloadFile, ATakenNameGetsTheNextFreeNumberAndTheTakenFilesStayAsTheyWere) {
  testing::TempDir dir;
  write_file(dir / "report.pdf", "mine");
  write_file(dir / "report (1).pdf", "mine too");
  auto first = reserve_download_file(dir.path(), "report.pdf");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, dir / "report (2).pdf");
  auto second = reserve_download_file(dir.path(), "report.pdf");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, dir / "report (3).pdf");
  EXPECT_EQ(read_file(dir / "report.pdf"), "mine");
  EXPECT_EQ(read_file(dir / "report (1).pdf"), "mine too");
  EXPECT_EQ(std::filesystem::file_size(*first), 0u);
}

TEST(DownloadFile, ALinkInTheWayIsNeverFollowed) {
  testing::TempDir dir;
  write_file(dir / "target", "keep");
  std::filesystem::create_symlink(dir / "target", dir / "notes.txt");
  auto file = reserve_download_file(dir.path(), "notes.txt");
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(*file, dir / "notes (1).txt");
  EXPECT_EQ(read_file(dir / "target"), "keep");
}

TEST(DownloadFile, AMissingFolderIsMadeAndAnUnwritableOneIsAnError) {
  testing::TempDir dir;
  auto file = reserve_download_file(dir / "Downloads", "a.txt");
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(*file, dir / "Downloads" / "a.txt");
  write_file(dir / "plain", "x");
  EXPECT_FALSE(reserve_download_file(dir / "plain", "a.txt"));
}

}  // namespace
}  // namespace tessellon::desktop
