// The engine's website data and cache in the app's own folders, and the move of what it kept in
// the program-named folders.
#include "desktop/web_data_folders.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "temp_dir.hpp"

namespace tessellon::desktop {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

TEST(WebDataFolders, NamedAfterTheIdentifier) {
  const auto folders = web_data_folders("/home/u/.local/share", "/home/u/.cache");
  EXPECT_EQ(folders.data, "/home/u/.local/share/org.tessellon.desktop");
  EXPECT_EQ(folders.cache, "/home/u/.cache/org.tessellon.desktop");
}

TEST(WebDataFolders, TheEnginesEntriesMoveAndTheInstallsFilesStay) {
  testing::TempDir dir;
  const fs::path data_home = dir.path() / "share";
  const fs::path cache_home = dir.path() / "cache";
  const fs::path old_data = data_home / "tessellon-desktop";
  const fs::path old_cache = cache_home / "tessellon-desktop";
  write(old_data / "localstorage" / "http_localhost_0.localstorage", "old page storage");
  write(old_data / "databases" / "indexeddb" / "x", "old database");
  write(old_data / "hsts-storage.sqlite", "hsts");
  // Already in the new place: the newer copy stays.
  write(old_data / "storage" / "salt", "old salt");
  const auto to = web_data_folders(data_home, cache_home);
  write(to.data / "storage" / "salt", "new salt");
  // A per-user install's own files in the same folder.
  write(old_data / "installed-files", "bin/tessellon-desktop\n");
  write(old_data / "cli" / "seed.json", "{}");
  write(old_cache / "WebKitCache" / "Version 17" / "salt", "cache");

  EXPECT_TRUE(move_program_named_web_data(data_home, cache_home, to).empty());
  EXPECT_EQ(read(to.data / "localstorage" / "http_localhost_0.localstorage"), "old page storage");
  EXPECT_EQ(read(to.data / "databases" / "indexeddb" / "x"), "old database");
  EXPECT_EQ(read(to.cache / "hsts-storage.sqlite"), "hsts");
  EXPECT_EQ(read(to.cache / "WebKitCache" / "Version 17" / "salt"), "cache");
  EXPECT_EQ(read(to.data / "storage" / "salt"), "new salt");
  EXPECT_EQ(read(old_data / "storage" / "salt"), "old salt");
  EXPECT_EQ(read(old_data / "installed-files"), "bin/tessellon-desktop\n");
  EXPECT_TRUE(fs::exists(old_data / "cli" / "seed.json"));
  EXPECT_FALSE(fs::exists(old_data / "localstorage"));
  // The cache folder held only the engine's entries: it is gone.
  EXPECT_FALSE(fs::exists(old_cache));

  // A second start finds nothing more to move and changes nothing.
  EXPECT_TRUE(move_program_named_web_data(data_home, cache_home, to).empty());
  EXPECT_EQ(read(to.data / "storage" / "salt"), "new salt");
}

TEST(WebDataFolders, ALinkInTheOldPlaceIsNeitherFollowedNorRemoved) {
  testing::TempDir dir;
  const fs::path elsewhere = dir.path() / "elsewhere";
  write(elsewhere / "localstorage" / "x", "kept");
  fs::create_directories(dir.path() / "share");
  fs::create_symlink(elsewhere, dir.path() / "share" / "tessellon-desktop");
  const auto to = web_data_folders(dir.path() / "share", dir.path() / "cache");
  EXPECT_TRUE(move_program_named_web_data(dir.path() / "share", dir.path() / "cache", to).empty());
  EXPECT_EQ(read(elsewhere / "localstorage" / "x"), "kept");
  EXPECT_TRUE(fs::is_symlink(dir.path() / "share" / "tessellon-desktop"));
  EXPECT_FALSE(fs::exists(to.data));
}

}  // namespace
}  // namespace tessellon::desktop
