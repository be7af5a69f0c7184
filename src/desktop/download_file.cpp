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
#include "util/name_text.hpp"
#include "util/unique_fd.hpp"
#include "util/utf8.hpp"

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
bool copy_all(int from, int to, const std::stop_token& stop) {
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
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(to, buffer + done, static_cast<std::size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += put;
    }
  }
}

// A whole copy of `from` in `folder` that has no name yet: were the process to end before the
// copy is named, nothing of it would be left. None where the file system has no such files.
std::optional<util::UniqueFd> unnamed_copy(int from, int folder, const std::stop_token& stop,
                                           int& error) {
  util::UniqueFd to(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  if (to.get() < 0) {
    error = errno;
    return std::nullopt;
  }
  if (!copy_all(from, to.get(), stop) || ::fsync(to.get()) != 0) {
    error = errno;
    return std::nullopt;
  }
  return to;
}

// Gives the unnamed copy `copy` the name `name` in `folder`; errno EEXIST when it is taken.
bool name_copy(int copy, int folder, const char* name) {
  const std::string self = fmt::format("/proc/self/fd/{}", copy);
  return ::linkat(AT_FDCWD, self.c_str(), folder, name, AT_SYMLINK_FOLLOW) == 0;
}

// Copies `from` into the new file `name` in `folder`; errno EEXIST when the name is taken.
bool copy_into(int from, int folder, const char* name, const std::stop_token& stop) {
  const int to = ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (to < 0) return false;
  util::UniqueFd owned(to);
  if (copy_all(from, to, stop) && ::fsync(to) == 0) return true;
  const int saved = errno == EEXIST ? EIO : errno;
  ::unlinkat(folder, name, 0);  // the file this call created, half written
  errno = saved;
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

}  // namespace

std::expected<std::filesystem::path, std::string> move_download_into(
    const std::filesystem::path& part, const std::filesystem::path& folder, std::string_view name,
    std::stop_token stop) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(fmt::format("could not make {}: {}", folder.string(), ec.message()));
  util::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    return std::unexpected(fmt::format("could not open {}: {}", folder.string(), std::strerror(errno)));
  }
  std::optional<util::UniqueFd> source;  // opened once the folder turns out to be on another disk
  std::optional<util::UniqueFd> copy;    // the unnamed whole copy there, where there can be one
  bool unnamed_copies = true;
  for (int n = 0; n <= kMaxNumber; ++n) {
    const std::string candidate = n == 0 ? std::string(name) : numbered_name(name, n);
    if (!source) {
      const Placed placed = place(part, dir.get(), candidate.c_str());
      if (placed == Placed::Done) return folder / candidate;
      if (placed == Placed::Taken) continue;
      if (placed == Placed::Failed) {
        return std::unexpected(fmt::format("could not move the download into {}: {}",
                                           folder.string(), std::strerror(errno)));
      }
      source.emplace(::open(part.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
      if (source->get() < 0) {
        return std::unexpected(fmt::format("could not read {}: {}", part.string(),
                                           std::strerror(errno)));
      }
    }
    if (unnamed_copies && !copy) {
      int error = 0;
      copy = unnamed_copy(source->get(), dir.get(), stop, error);
      if (!copy) {
        if (error != EOPNOTSUPP && error != EISDIR && error != EINVAL) {
          return std::unexpected(fmt::format("could not copy the download into {}: {}",
                                             folder.string(), std::strerror(error)));
        }
        unnamed_copies = false;
      }
    }
    if (copy) {
      if (name_copy(copy->get(), dir.get(), candidate.c_str())) {
        ::unlink(part.c_str());
        return folder / candidate;
      }
      if (errno == EEXIST) continue;
      if (errno != ENOENT) {
        return std::unexpected(fmt::format("could not copy the download into {}: {}",
                                           folder.string(), std::strerror(errno)));
      }
      // No /proc to name it through: a copy under its name, as without unnamed files.
      copy.reset();
      unnamed_copies = false;
    }
    if (copy_into(source->get(), dir.get(), candidate.c_str(), stop)) {
      ::unlink(part.c_str());
      return folder / candidate;
    }
    if (errno != EEXIST) {
      return std::unexpected(fmt::format("could not copy the download into {}: {}",
                                         folder.string(), std::strerror(errno)));
    }
  }
  return std::unexpected(fmt::format("no free name for {} in {}", name, folder.string()));
}

}  // namespace tessellon::desktop
