#include "desktop/download_leftovers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <expected>
#include <optional>
#include <string_view>

#include "util/file_time.hpp"
#include "util/text.hpp"
#include "util/unique_fd.hpp"

namespace tessellon::desktop {
namespace {

// Up to `limit` entry names of the open folder `folder` (its handle stays open), and whether
// there were more.
struct Entries {
  std::vector<std::string> names;
  bool more = false;
};

std::expected<Entries, int> read_entries(int folder, std::size_t limit) {
  const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::unexpected(errno);
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    const int error = errno;
    ::close(copy);
    return std::unexpected(error);
  }
  Entries out;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (out.names.size() == limit) {
      out.more = true;
      break;
    }
    out.names.emplace_back(name);
  }
  const int error = errno;
  ::closedir(dir);
  if (error != 0 && !out.more) return std::unexpected(error);
  return out;
}

bool mine(const struct stat& info) {
  return info.st_uid == ::geteuid();
}

// The engine writes a download as its name with this ending until it is complete.
constexpr std::string_view kPartialEnding = ".wkdownload";

// Empties and removes the leftover `name` in `parts`, unless it holds a finished download: then
// the name of that file, which stays with what is beside it. The reason when it stays otherwise.
std::expected<std::optional<std::string>, std::string> remove_leftover(int parts,
                                                                       const std::string& name,
                                                                       const struct stat& seen) {
  util::UniqueFd folder(
      ::openat(parts, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) return std::unexpected(fmt::format("{}: {}", name, std::strerror(errno)));
  struct stat opened {};
  // The folder opened must be the one looked at, still this user's.
  if (::fstat(folder.get(), &opened) != 0 || opened.st_dev != seen.st_dev ||
      opened.st_ino != seen.st_ino || !mine(opened)) {
    return std::unexpected(fmt::format("{}: it changed while it was looked at", name));
  }
  auto entries = read_entries(folder.get(), kMaxLeftoverEntries);
  if (!entries) return std::unexpected(fmt::format("{}: {}", name, std::strerror(entries.error())));
  if (entries->more) {
    return std::unexpected(fmt::format("{}: it holds more than a download's files", name));
  }
  std::vector<std::string> doomed;
  for (const std::string& entry : entries->names) {
    struct stat info {};
    if (::fstatat(folder.get(), entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(info.st_mode) && !entry.ends_with(kPartialEnding)) return entry;
    // A link goes as a link; a folder is never descended into.
    if (!S_ISDIR(info.st_mode) && mine(info)) doomed.push_back(entry);
  }
  for (const std::string& entry : doomed) ::unlinkat(folder.get(), entry.c_str(), 0);
  if (::unlinkat(parts, name.c_str(), AT_REMOVEDIR) != 0) {
    const int error = errno;
    if (error == ENOTEMPTY || error == EEXIST) {
      return std::unexpected(fmt::format("{}: it holds more than a download's files", name));
    }
    return std::unexpected(fmt::format("{}: {}", name, std::strerror(error)));
  }
  return std::nullopt;
}

}  // namespace

bool is_part_folder_name(std::string_view name) {
  return util::is_temp_name_suffix(name);
}

LeftoverSweep remove_leftover_part_folders(const std::filesystem::path& parts,
                                           std::chrono::system_clock::time_point before) {
  LeftoverSweep sweep;
  util::UniqueFd folder(::open(parts.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) {
    if (errno == ENOENT) return sweep;
    if (errno == ELOOP || errno == ENOTDIR) {
      sweep.errors.push_back(fmt::format("{} is not a folder of this user", parts.string()));
    } else {
      sweep.errors.push_back(fmt::format("{}: {}", parts.string(), std::strerror(errno)));
    }
    return sweep;
  }
  struct stat info {};
  if (::fstat(folder.get(), &info) != 0 || !mine(info)) {
    sweep.errors.push_back(fmt::format("{} is not a folder of this user", parts.string()));
    return sweep;
  }
  auto entries = read_entries(folder.get(), kMaxPartsEntries);
  if (!entries) {
    sweep.errors.push_back(fmt::format("{}: {}", parts.string(), std::strerror(entries.error())));
    return sweep;
  }
  for (const std::string& name : entries->names) {
    if (!is_part_folder_name(name)) continue;
    struct stat seen {};
    if (::fstatat(folder.get(), name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(seen.st_mode) || !mine(seen) || util::changed_at(seen) >= before) continue;
    auto removed = remove_leftover(folder.get(), name, seen);
    if (!removed) {
      sweep.errors.push_back(std::move(removed.error()));
    } else if (*removed) {
      sweep.kept.push_back(parts / name / **removed);
    } else {
      sweep.removed.push_back(name);
    }
  }
  if (entries->more) {
    sweep.errors.push_back(
        fmt::format("{} holds more than {} entries; the rest waits for the "
                    "next start",
                    parts.string(), kMaxPartsEntries));
  }
  return sweep;
}

}  // namespace tessellon::desktop
