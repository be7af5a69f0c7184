#include "desktop/download_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "desktop/app_folders.hpp"
#include "desktop/download_leftovers.hpp"
#include "util/name_text.hpp"
#include "util/unique_fd.hpp"
#include "util/utf8.hpp"
#include "util/write_all.hpp"

namespace tessellon::desktop {
namespace {

constexpr std::size_t kMaxNameBytes = 200;
constexpr std::size_t kMaxExtensionBytes = 16;
constexpr int kMaxNumber = 9999;

// Where the extension begins (its dot), or npos when there is none to keep.
std::size_t extension_start(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) {
    return std::string_view::npos;
  }
  return dot;
}

}  // namespace

std::filesystem::path download_folder(std::string_view configured,
                                      const std::filesystem::path& home) {
  if (!configured.empty()) return std::filesystem::path(configured);
  return home / "Downloads";
}

std::filesystem::path download_parts_folder(const std::filesystem::path& cache_home) {
  return cache_home / kAppIdentifier / "downloads";
}

std::string safe_download_name(std::string_view suggested) {
  const std::string text = util::decode_utf8_lossy(suggested);
  std::string_view last = text;
  if (const auto slash = last.find_last_of("/\\"); slash != std::string_view::npos) {
    last = last.substr(slash + 1);
  }
  std::string clean = util::visible_name_text(last);
  const auto first = clean.find_first_not_of(". ");
  clean.erase(0, first == std::string::npos ? clean.size() : first);
  while (!clean.empty() && (clean.back() == ' ' || clean.back() == '.')) clean.pop_back();
  if (clean.empty()) return "download";
  if (clean.size() <= kMaxNameBytes) return clean;
  const std::string_view whole = clean;
  const auto dot = extension_start(whole);
  std::string_view extension;
  if (dot != std::string_view::npos && whole.size() - dot <= kMaxExtensionBytes) {
    extension = whole.substr(dot);
  }
  const std::string_view stem = whole.substr(0, whole.size() - extension.size());
  return std::string(util::utf8_prefix(stem, kMaxNameBytes - extension.size())) +
         std::string(extension);
}

std::string numbered_name(std::string_view name, int n) {
  const auto dot = extension_start(name);
  if (dot == std::string_view::npos) return fmt::format("{} ({})", name, n);
  return fmt::format("{} ({}){}", name.substr(0, dot), n, name.substr(dot));
}

std::expected<std::filesystem::path, std::string> make_part_folder(
    const std::filesystem::path& parts) {
  std::error_code ec;
  std::filesystem::create_directories(parts.parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("could not make {}: {}", parts.string(), ec.message()));
  if (::mkdir(parts.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(fmt::format("could not make {}: {}", parts.string(), std::strerror(errno)));
  }
  struct stat info {};
  if (::lstat(parts.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    return std::unexpected(fmt::format("{} is not a folder of this user", parts.string()));
  }
  if ((info.st_mode & 07777) != 0700 && ::chmod(parts.c_str(), 0700) != 0) {
    return std::unexpected(fmt::format("could not make {} private: {}", parts.string(),
                                       std::strerror(errno)));
  }
  std::string pattern = (parts / "XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(fmt::format("could not make a folder in {}: {}", parts.string(),
                                       std::strerror(errno)));
  }
  return std::filesystem::path(pattern);
}

namespace {

// Writes all of `from` into `to`; errno ECANCELED when `stop` was asked for first.
bool copy_all(int from, int to, const std::stop_token& stop, const util::FdWriter& write) {
  if (::lseek(from, 0, SEEK_SET) != 0) return false;
  char buffer[1 << 16];
  for (;;) {
    if (stop.stop_requested()) {
      errno = ECANCELED;
      return false;
    }
    const ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    if (const std::error_code written =
            util::write_all(to, std::string_view(buffer, static_cast<std::size_t>(got)), write)) {
      errno = written.value();
      return false;
    }
  }
}

int open_unnamed(const CopyDisk& disk, int folder) {
  if (disk.open_unnamed) return disk.open_unnamed(folder);
  return ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
}

// A whole copy of `from` in `folder` that has no name yet: were the process to end before the
// copy is named, nothing of it would be left. Not open where the file system has no such files
// (`error` then says so).
util::UniqueFd unnamed_copy(int from, int folder, const std::stop_token& stop,
                            const CopyDisk& disk, int& error) {
  util::UniqueFd to(open_unnamed(disk, folder));
  if (!to.ok()) {
    error = errno;
    return to;
  }
  if (!copy_all(from, to.get(), stop, disk.write) || ::fsync(to.get()) != 0) {
    error = errno;
    to.reset();
  }
  return to;
}

// Gives the unnamed copy `copy` the name `name` in `folder`; errno EEXIST when it is taken.
bool name_copy(int copy, int folder, const char* name) {
  const std::string self = fmt::format("/proc/self/fd/{}", copy);
  return ::linkat(AT_FDCWD, self.c_str(), folder, name, AT_SYMLINK_FOLLOW) == 0;
}

// A whole copy of `from` under a hidden name of the app's own in `folder` (at `folder_path`),
// synced, for file systems without unnamed files. The part's folder records it before it is
// made, so that the next start removes what a quit or a kill during the copy leaves. The hidden
// name, or the reason there is none; a copy that fails or is stopped goes with its record.
std::expected<std::string, std::string> hidden_copy(int from, int folder,
                                                    const std::filesystem::path& folder_path,
                                                    const std::filesystem::path& part_folder,
                                                    const std::stop_token& stop,
                                                    const CopyDisk& disk) {
  const std::string source = part_folder.filename().string();
  for (int n = 0; n <= kMaxNumber; ++n) {
    const std::string hidden = hidden_copy_name(source, n);
    if (auto recorded = record_copy(part_folder, folder_path / hidden); !recorded) {
      return std::unexpected(std::move(recorded.error()));
    }
    util::UniqueFd to(::openat(folder, hidden.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!to.ok() && errno == EEXIST) continue;
    int error = errno;
    if (to.ok()) {
      if (copy_all(from, to.get(), stop, disk.write) && ::fsync(to.get()) == 0 && !to.close()) {
        return hidden;
      }
      error = errno;
      to.reset();
      ::unlinkat(folder, hidden.c_str(), 0);
    }
    forget_copy(part_folder);
    return std::unexpected(std::strerror(error));
  }
  forget_copy(part_folder);
  return std::unexpected("no free hidden name");
}

// Gives the hidden copy `hidden` in `folder` the name `name`, never over a file there; errno
// EEXIST when the name is taken.
bool name_hidden_copy(int folder, const char* hidden, const char* name) {
  if (::renameat2(folder, hidden, folder, name, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the no-replace rename (NFS, many FUSE ones): a hard link never
  // replaces either.
  if (::linkat(folder, hidden, folder, name, 0) == 0) {
    ::unlinkat(folder, hidden, 0);
    return true;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return false;
  // Without links too: the name is taken first by an empty file of the app's own, which the
  // copy then replaces, only while that name is still that file.
  util::UniqueFd claim(
      ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!claim.ok()) return false;
  struct stat claimed {}, now {};
  if (::fstat(claim.get(), &claimed) != 0) return false;
  claim.reset();
  if (::fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != claimed.st_dev ||
      now.st_ino != claimed.st_ino) {
    errno = EEXIST;
    return false;
  }
  if (::renameat(folder, hidden, folder, name) == 0) return true;
  const int error = errno;
  ::unlinkat(folder, name, 0);
  errno = error;
  return false;
}

enum class Placed { Done, Taken, OtherFileSystem, Failed };

// Puts `part` in `folder` as `name` without replacing anything there.
Placed place(const std::filesystem::path& part, int folder, const char* name) {
  if (::renameat2(AT_FDCWD, part.c_str(), folder, name, RENAME_NOREPLACE) == 0) return Placed::Done;
  if (errno == EEXIST) return Placed::Taken;
  if (errno == EXDEV) return Placed::OtherFileSystem;
  if (errno != EINVAL && errno != ENOSYS) return Placed::Failed;
  // A file system without the no-replace rename: a hard link never replaces either.
  if (::linkat(AT_FDCWD, part.c_str(), folder, name, 0) == 0) {
    ::unlink(part.c_str());
    return Placed::Done;
  }
  if (errno == EEXIST) return Placed::Taken;
  return errno == EXDEV ? Placed::OtherFileSystem : Placed::Failed;
}

std::unexpected<std::string> copy_failed(const std::filesystem::path& folder, int error) {
  return std::unexpected(
      fmt::format("could not copy the download into {}: {}", folder.string(), std::strerror(error)));
}

}  // namespace

std::expected<std::filesystem::path, std::string> move_download_into(
    const std::filesystem::path& part, const std::filesystem::path& folder, std::string_view name,
    std::stop_token stop, const CopyDisk& disk) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(fmt::format("could not make {}: {}", folder.string(), ec.message()));
  util::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    return std::unexpected(fmt::format("could not open {}: {}", folder.string(), std::strerror(errno)));
  }
  // Once the folder turns out to be on another disk: the part, read for a copy, and the whole
  // copy there, unnamed where the file system allows, else under a hidden name.
  util::UniqueFd source;
  util::UniqueFd copy;
  std::optional<std::string> hidden;
  bool unnamed_copies = true;
  for (int n = 0; n <= kMaxNumber; ++n) {
    const std::string candidate = n == 0 ? std::string(name) : numbered_name(name, n);
    if (!source.ok()) {
      const Placed placed = place(part, dir.get(), candidate.c_str());
      if (placed == Placed::Done) return folder / candidate;
      if (placed == Placed::Taken) continue;
      if (placed == Placed::Failed) {
        return std::unexpected(fmt::format("could not move the download into {}: {}",
                                           folder.string(), std::strerror(errno)));
      }
      source = util::UniqueFd(::open(part.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
      if (!source.ok()) {
        return std::unexpected(fmt::format("could not read {}: {}", part.string(),
                                           std::strerror(errno)));
      }
    }
    if (unnamed_copies && !copy.ok()) {
      int error = 0;
      copy = unnamed_copy(source.get(), dir.get(), stop, disk, error);
      if (!copy.ok()) {
        if (error != EOPNOTSUPP && error != EISDIR && error != EINVAL) {
          return copy_failed(folder, error);
        }
        unnamed_copies = false;
      }
    }
    if (copy.ok()) {
      if (name_copy(copy.get(), dir.get(), candidate.c_str())) {
        ::unlink(part.c_str());
        return folder / candidate;
      }
      if (errno == EEXIST) continue;
      if (errno != ENOENT) return copy_failed(folder, errno);
      // No /proc to name it through: a hidden copy, as without unnamed files.
      copy.reset();
      unnamed_copies = false;
    }
    if (!hidden) {
      auto made = hidden_copy(source.get(), dir.get(), std::filesystem::absolute(folder),
                              part.parent_path(), stop, disk);
      if (!made) {
        return std::unexpected(fmt::format("could not copy the download into {}: {}",
                                           folder.string(), made.error()));
      }
      hidden = std::move(*made);
    }
    if (name_hidden_copy(dir.get(), hidden->c_str(), candidate.c_str())) {
      forget_copy(part.parent_path());
      ::unlink(part.c_str());
      return folder / candidate;
    }
    if (errno != EEXIST) {
      const int error = errno;
      ::unlinkat(dir.get(), hidden->c_str(), 0);
      forget_copy(part.parent_path());
      return copy_failed(folder, error);
    }
  }
  if (hidden) {
    ::unlinkat(dir.get(), hidden->c_str(), 0);
    forget_copy(part.parent_path());
  }
  return std::unexpected(fmt::format("no free name for {} in {}", name, folder.string()));
}

}  // namespace tessellon::desktop
