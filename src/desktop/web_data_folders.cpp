#include "desktop/web_data_folders.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>
#include <system_error>

#include "desktop/app_folders.hpp"

namespace tessellon::desktop {
namespace {

constexpr std::string_view kProgramName = "tessellon-desktop";

// The engine's entries in its data folder and in its cache folder. HSTS knowledge sat with the
// data when the engine chose the folders, and sits with the cache now.
constexpr std::array<std::string_view, 8> kDataEntries{
    "localstorage", "databases", "storage",        "mediakeys",
    "itp",          "serviceworkers", "deviceidhashsalts", "indexeddb"};
constexpr std::array<std::string_view, 3> kCacheEntries{"WebKitCache", "CacheStorage",
                                                        "applications"};
constexpr std::string_view kHstsFile = "hsts-storage.sqlite";

// Renames `from` to `to` unless `from` is missing or `to` is taken; a failure is added to
// `failed`.
void move_entry(const std::filesystem::path& from, const std::filesystem::path& to,
                std::vector<std::string>& failed) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(from, ec))) return;
  if (std::filesystem::exists(std::filesystem::symlink_status(to, ec))) return;
  std::filesystem::create_directories(to.parent_path(), ec);
  std::filesystem::rename(from, to, ec);
  if (ec) failed.push_back(fmt::format("{} to {}: {}", from.string(), to.string(), ec.message()));
}

bool is_real_folder(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(std::filesystem::symlink_status(path, ec));
}

void remove_if_empty(const std::filesystem::path& folder) {
  std::error_code ec;
  if (std::filesystem::is_empty(folder, ec) && !ec) std::filesystem::remove(folder, ec);
}

}  // namespace

WebDataFolders web_data_folders(const std::filesystem::path& data_home,
                                const std::filesystem::path& cache_home) {
  return WebDataFolders{.data = data_home / kAppIdentifier, .cache = cache_home / kAppIdentifier};
}

std::vector<std::string> move_program_named_web_data(const std::filesystem::path& data_home,
                                                     const std::filesystem::path& cache_home,
                                                     const WebDataFolders& to) {
  std::vector<std::string> failed;
  const std::filesystem::path old_data = data_home / kProgramName;
  const std::filesystem::path old_cache = cache_home / kProgramName;
  // A link in the old place is neither followed nor removed: only real folders are emptied.
  if (is_real_folder(old_data)) {
    for (const std::string_view name : kDataEntries) {
      move_entry(old_data / name, to.data / name, failed);
    }
    for (const std::string_view suffix : {"", "-wal", "-shm"}) {
      const std::string name = fmt::format("{}{}", kHstsFile, suffix);
      move_entry(old_data / name, to.cache / name, failed);
    }
    remove_if_empty(old_data);
  }
  if (is_real_folder(old_cache)) {
    for (const std::string_view name : kCacheEntries) {
      move_entry(old_cache / name, to.cache / name, failed);
    }
    remove_if_empty(old_cache);
  }
  return failed;
}

}  // namespace tessellon::desktop
