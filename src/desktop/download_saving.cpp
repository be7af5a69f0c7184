#include "desktop/download_saving.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "desktop/download_file.hpp"
#include "desktop/download_leftovers.hpp"
#include "util/log_targets.hpp"

namespace tessellon::desktop {
namespace {

// Removing a part folder is tried this often: the engine may still be letting go of its file.
constexpr int kRemoveAttempts = 3;
constexpr auto kRemovePause = std::chrono::milliseconds(50);

// The nearest folder of `path` that exists.
std::filesystem::path existing_folder(std::filesystem::path path) {
  std::error_code ec;
  while (!path.empty() && !std::filesystem::is_directory(path, ec) && path != path.parent_path()) {
    path = path.parent_path();
  }
  return path;
}

bool same_file_system(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat one {}, two {};
  if (::stat(a.c_str(), &one) != 0 || ::stat(b.c_str(), &two) != 0) return true;
  return one.st_dev == two.st_dev;
}

std::expected<DiskSpace, std::string> read_space(const DownloadSpace& space,
                                                 const std::filesystem::path& at) {
  return space.read_space ? space.read_space(at) : read_disk_space(at);
}

// Whether the download folder is on another disk that the complete file would leave too short.
bool folder_short_of_space(const DownloadSpace& space) {
  const std::filesystem::path folder = existing_folder(space.folder);
  if (same_file_system(space.part_folder, folder)) return false;
  auto free = read_space(space, folder);
  return free &&
         leaves_too_little(*free, std::max(space.expected, space.received), space.rule);
}

}  // namespace

bool short_of_space(const DownloadSpace& space) {
  const std::uint64_t to_come = space.expected > space.received ? space.expected - space.received : 0;
  auto part_space = read_space(space, space.part_folder);
  if (!part_space) {
    logs::platform_downloads()->debug("{}", part_space.error());
  } else if (leaves_too_little(*part_space, to_come, space.rule)) {
    return true;
  }
  return folder_short_of_space(space);
}

namespace {

// The move itself: the file is whole and recorded as kept.
SaveOutcome move_kept(const DownloadSpace& space, std::string_view name, std::stop_token stop) {
  const std::filesystem::path part = space.part_folder / name;
  if (stop.stop_requested()) return Kept{part, "the app quit before it was moved"};
  if (folder_short_of_space(space)) {
    return Kept{part, fmt::format("{} would be left with too little free disk space",
                                  space.folder.string())};
  }
  auto moved = move_download_into(part, space.folder, name, stop);
  if (!moved) return Kept{part, std::move(moved.error())};
  if (auto removed = remove_part_folder(space.part_folder); !removed) {
    logs::platform_downloads()->warn("{}", removed.error());
  }
  return Saved{std::move(*moved)};
}

}  // namespace

SaveOutcome save_download(const DownloadSpace& space, std::string_view name,
                          std::stop_token stop) {
  // Recorded before the move begins: a move cut off by the end of the app leaves the whole
  // file with its record, for the next start to tell of.
  if (auto recorded = record_kept(space.part_folder, name); !recorded) {
    logs::platform_downloads()->warn("{}", recorded.error());
  }
  // A kept file's record says told only once the caller's notice of it has shown
  // (`record_told`).
  return move_kept(space, name, stop);
}

std::expected<void, std::string> remove_part_folder(const std::filesystem::path& part_folder) {
  std::error_code ec;
  for (int attempt = 1;; ++attempt) {
    std::filesystem::remove_all(part_folder, ec);
    if (!ec || ec == std::errc::no_such_file_or_directory) return {};
    if (attempt == kRemoveAttempts) break;
    std::this_thread::sleep_for(kRemovePause);
  }
  return std::unexpected(fmt::format("could not remove a download's part {}: {}",
                                     part_folder.string(), ec.message()));
}

}  // namespace tessellon::desktop
