#include "desktop/download_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <functional>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "desktop/app_folders.hpp"
#include "desktop/download_leftovers.hpp"
#include "util/log_targets.hpp"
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

void at_call(const CopyDisk& disk) {
  if (disk.call) disk.call();
}

int open_unnamed(const CopyDisk& disk, int folder) {
  at_call(disk);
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
  if (!copy_all(from, to.get(), stop, disk.write) || (at_call(disk), ::fsync(to.get())) != 0) {
    error = errno;
    to.reset();
  }
  return to;
}

// Gives the unnamed copy `copy` the name `name` in `folder`; errno EEXIST when it is taken.
bool name_copy(const CopyDisk& disk, int copy, int folder, const char* name) {
  at_call(disk);
  const std::string self = fmt::format("/proc/self/fd/{}", copy);
  return ::linkat(AT_FDCWD, self.c_str(), folder, name, AT_SYMLINK_FOLLOW) == 0;
}

int rename_in(const CopyDisk& disk, int from_folder, const char* from, int folder, const char* to,
              unsigned flags) {
  at_call(disk);
  if (disk.rename) return disk.rename(from_folder, from, folder, to, flags);
  return ::renameat2(from_folder, from, folder, to, flags);
}

int link_in(const CopyDisk& disk, int from_folder, const char* from, int folder, const char* to) {
  at_call(disk);
  if (disk.link) return disk.link(from_folder, from, folder, to);
  return ::linkat(from_folder, from, folder, to, 0);
}

int sync_in(const CopyDisk& disk, int folder) {
  at_call(disk);
  if (disk.sync_folder) return disk.sync_folder(folder);
  return ::fsync(folder);
}

void at_step(const CopyDisk& disk, ClaimStep step) {
  if (disk.step) disk.step(step);
}

// The copy record of one move: one entry of each kind, the record written whole at each change.
class CopyLog {
 public:
  CopyLog(std::filesystem::path part_folder, const CopyDisk& disk)
      : part_folder_(std::move(part_folder)), disk_(disk) {}

  const std::filesystem::path& part_folder() const { return part_folder_; }

  // Sets the entry of `kind` and writes the record; errno EIO when it could not be written.
  bool note(CopyEntry::Kind kind, std::optional<FileId> id, std::filesystem::path path) {
    auto found = std::ranges::find(entries_, kind, &CopyEntry::kind);
    if (found == entries_.end()) found = entries_.insert(entries_.end(), CopyEntry{.kind = kind});
    found->id = id;
    found->path = std::move(path);
    at_call(disk_);
    if (auto written = record_copy(part_folder_, entries_); !written) {
      error_ = std::move(written.error());
      errno = EIO;
      return false;
    }
    return true;
  }
  const std::string& error() const { return error_; }
  // Nothing of the copy is left in the download folder.
  void forget() {
    at_call(disk_);
    entries_.clear();
    forget_copy(part_folder_);
  }

 private:
  std::filesystem::path part_folder_;
  const CopyDisk& disk_;
  std::vector<CopyEntry> entries_;
  std::string error_;
};

// A whole copy of `from` under a hidden name of the app's own in `folder` (at `folder_path`),
// synced, for file systems without unnamed files, and its identity. The record has it before it
// is made and, from before its first byte, with its identity, so that the next start removes
// what a quit or a kill during the copy leaves. The reason when there is none; a copy that fails
// or is stopped goes with its record.
struct HiddenCopy {
  std::string name;
  FileId id;
};

std::expected<HiddenCopy, std::string> hidden_copy(int from, int folder,
                                                   const std::filesystem::path& folder_path,
                                                   CopyLog& log, const std::stop_token& stop,
                                                   const CopyDisk& disk) {
  const std::string source = log.part_folder().filename().string();
  for (int n = 0; n <= kMaxNumber; ++n) {
    const std::string hidden = hidden_copy_name(source, n);
    if (!log.note(CopyEntry::Kind::Hidden, std::nullopt, folder_path / hidden)) {
      return std::unexpected(log.error());
    }
    at_call(disk);
    util::UniqueFd to(::openat(folder, hidden.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!to.ok() && errno == EEXIST) continue;
    int error = errno;
    if (to.ok()) {
      struct stat made {};
      if (::fstat(to.get(), &made) == 0 &&
          log.note(CopyEntry::Kind::Hidden, file_id_of(made), folder_path / hidden) &&
          copy_all(from, to.get(), stop, disk.write) && (at_call(disk), ::fsync(to.get())) == 0 &&
          !to.close()) {
        return HiddenCopy{hidden, file_id_of(made)};
      }
      error = errno;
      to.reset();
      ::unlinkat(folder, hidden.c_str(), 0);
    }
    log.forget();
    return std::unexpected(std::strerror(error));
  }
  log.forget();
  return std::unexpected("no free hidden name");
}

// Linked: named by a link, so `from` keeps its name too, until the new one is synced.
enum class NameTaking { Done, Linked, Taken, OtherFileSystem, NoWay, Failed };

NameTaking named_failure() {
  if (errno == EEXIST) return NameTaking::Taken;
  return errno == EXDEV ? NameTaking::OtherFileSystem : NameTaking::Failed;
}

// Gives `from` (in `from_folder`) the name `to` in `folder`, never over a file there: a rename
// that refuses an existing name, else, where the file system has none (NFS, many FUSE ones), a
// hard link, which never replaces either; the old name is the caller's to drop. `before_link`,
// when given, runs first and may refuse (errno set): the link leaves two names for a while.
// NoWay: the file system has neither.
NameTaking name_without_replacing(int from_folder, const char* from, int folder, const char* to,
                             const CopyDisk& disk, const std::function<bool()>& before_link) {
  if (rename_in(disk, from_folder, from, folder, to, RENAME_NOREPLACE) == 0) return NameTaking::Done;
  if (errno != EINVAL && errno != ENOSYS) return named_failure();
  if (before_link && !before_link()) return NameTaking::Failed;
  if (link_in(disk, from_folder, from, folder, to) == 0) return NameTaking::Linked;
  if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS) return NameTaking::NoWay;
  return named_failure();
}

// Whether `name` in `folder` is still the claim `claim` (open as `held`): the same file, empty.
bool still_the_claim(int folder, const char* name, int held, const FileId& claim) {
  struct stat open_file {}, named {};
  return ::fstat(held, &open_file) == 0 && open_file.st_size == 0 &&
         ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(named.st_mode) &&
         file_id_of(named) == claim && named.st_size == 0;
}

// For a folder that neither renames without replacing nor links: an empty file of the app's
// takes `name` first (O_EXCL), and the hidden copy `hidden` is renamed over it only while the
// name is still that empty file. The claim is recorded before it is made, without an identity
// that would prove it the app's (a kill after a refusal leaves a record that proves nothing),
// then with it. errno EEXIST when the name is taken, before or by a file put in the claim's
// place; a file put there between the last check and the rename is replaced: such a folder
// offers no step that would refuse it.
bool name_by_claim(int folder, const std::filesystem::path& folder_path, const char* hidden,
                   const char* name, CopyLog& log, const CopyDisk& disk) {
  if (!log.note(CopyEntry::Kind::Claim, std::nullopt, folder_path / name)) return false;
  at_call(disk);
  util::UniqueFd claim(
      ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!claim.ok()) return false;
  struct stat made {};
  // Without its identity the claim cannot be told from another's file: it stays.
  if (::fstat(claim.get(), &made) != 0) return false;
  const FileId claim_id = file_id_of(made);
  if (!log.note(CopyEntry::Kind::Claim, claim_id, folder_path / name)) {
    const int error = errno;
    if (still_the_claim(folder, name, claim.get(), claim_id)) ::unlinkat(folder, name, 0);
    errno = error;
    return false;
  }
  at_step(disk, ClaimStep::Made);
  if (!still_the_claim(folder, name, claim.get(), claim_id)) {
    // Another's now: it stays, and its record proves nothing of the app's any more.
    errno = EEXIST;
    return false;
  }
  at_step(disk, ClaimStep::Renaming);
  if (rename_in(disk, folder, hidden, folder, name, 0) != 0) {
    const int error = errno;
    if (still_the_claim(folder, name, claim.get(), claim_id)) ::unlinkat(folder, name, 0);
    errno = error;
    return false;
  }
  at_step(disk, ClaimStep::Renamed);
  return true;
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
  const std::filesystem::path folder_path = std::filesystem::absolute(folder);
  CopyLog log(part.parent_path(), disk);
  // The record goes once the move has ended either way (the part is gone, or kept): it must not
  // outlive what it names, whose identity another file could take later. Not on the way out of
  // an exception, which stands for the end of the process, nor when the folder could not be
  // synced once the download had its name: the next start then learns whether the name lasted.
  auto ended = [&log](auto outcome) {
    log.forget();
    return outcome;
  };
  // The download has the name `candidate`: the folder is synced before the part, or the hidden
  // name `linked_from` a link left, goes and the record is forgotten, so that a power cut never
  // leaves the download in neither place. A failed sync keeps them all and says why; a part
  // renamed on its own disk is already gone, so its download keeps the name.
  auto named_as = [&](const std::string& candidate, bool renamed_part = false,
                      const std::string* linked_from = nullptr)
      -> std::expected<std::filesystem::path, std::string> {
    if (sync_in(disk, dir.get()) != 0) {
      const std::string failed = fmt::format("could not sync {} once the download was named {}: {}",
                                             folder.string(), candidate, std::strerror(errno));
      if (!renamed_part) return std::unexpected(failed);
      logs::platform_downloads()->warn("{}", failed);
    }
    if (linked_from) {
      at_call(disk);
      ::unlinkat(dir.get(), linked_from->c_str(), 0);
    }
    at_call(disk);
    ::unlink(part.c_str());
    return ended(std::expected<std::filesystem::path, std::string>(folder / candidate));
  };
  // Recorded before the download gets a name by a step that leaves it two for a moment (a link,
  // a copy named while the part is still there): the next start knows it placed by its identity
  // under that name.
  auto placing = [&](const FileId& id, const std::string& candidate) {
    return log.note(CopyEntry::Kind::Placing, id, folder_path / candidate);
  };
  // Once the folder turns out to be on another disk, or to have no way to name the part: the
  // part, read for a copy, and the whole copy there, unnamed where the file system allows, else
  // under a hidden name; with the copy's identity.
  util::UniqueFd source;
  util::UniqueFd copy;
  std::optional<HiddenCopy> hidden;
  FileId copy_id;
  bool unnamed_copies = true;
  for (int n = 0; n <= kMaxNumber; ++n) {
    const std::string candidate = n == 0 ? std::string(name) : numbered_name(name, n);
    // A taken name is passed over before anything is recorded for it.
    struct stat there {};
    if (::fstatat(dir.get(), candidate.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) continue;
    if (!source.ok()) {
      struct stat part_info {};
      if (::stat(part.c_str(), &part_info) != 0) {
        return ended(std::unexpected(fmt::format("could not read {}: {}", part.string(),
                                                 std::strerror(errno))));
      }
      const NameTaking placed = name_without_replacing(
          AT_FDCWD, part.c_str(), dir.get(), candidate.c_str(), disk,
          [&] { return placing(file_id_of(part_info), candidate); });
      if (placed == NameTaking::Done) return named_as(candidate, true);
      if (placed == NameTaking::Linked) return named_as(candidate);
      if (placed == NameTaking::Taken) continue;
      if (placed == NameTaking::Failed) {
        return ended(std::unexpected(fmt::format("could not move the download into {}: {}",
                                                 folder.string(), std::strerror(errno))));
      }
      source = util::UniqueFd(::open(part.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
      if (!source.ok()) {
        return ended(std::unexpected(fmt::format("could not read {}: {}", part.string(),
                                                 std::strerror(errno))));
      }
    }
    if (unnamed_copies && !copy.ok()) {
      int error = 0;
      copy = unnamed_copy(source.get(), dir.get(), stop, disk, error);
      struct stat made {};
      if (copy.ok() && ::fstat(copy.get(), &made) == 0) {
        copy_id = file_id_of(made);
      } else if (copy.ok()) {
        return ended(copy_failed(folder, errno));
      } else if (error != EOPNOTSUPP && error != EISDIR && error != EINVAL) {
        return ended(copy_failed(folder, error));
      } else {
        unnamed_copies = false;
      }
    }
    if (copy.ok()) {
      if (!placing(copy_id, candidate)) return ended(copy_failed(folder, errno));
      if (name_copy(disk, copy.get(), dir.get(), candidate.c_str())) return named_as(candidate);
      if (errno == EEXIST) continue;
      if (errno != ENOENT) return ended(copy_failed(folder, errno));
      // No /proc to name it through: a hidden copy, as without unnamed files.
      copy.reset();
      unnamed_copies = false;
    }
    if (!hidden) {
      auto made = hidden_copy(source.get(), dir.get(), folder_path, log, stop, disk);
      if (!made) {
        return ended(std::unexpected(fmt::format("could not copy the download into {}: {}",
                                                 folder.string(), made.error())));
      }
      hidden = std::move(*made);
    }
    if (!placing(hidden->id, candidate)) {
      const int error = errno;
      ::unlinkat(dir.get(), hidden->name.c_str(), 0);
      return ended(copy_failed(folder, error));
    }
    NameTaking named = name_without_replacing(dir.get(), hidden->name.c_str(), dir.get(),
                                         candidate.c_str(), disk, {});
    if (named == NameTaking::NoWay) {
      named = name_by_claim(dir.get(), folder_path, hidden->name.c_str(), candidate.c_str(), log,
                            disk)
                  ? NameTaking::Done
                  : named_failure();
    }
    if (named == NameTaking::Done) return named_as(candidate);
    if (named == NameTaking::Linked) return named_as(candidate, false, &hidden->name);
    if (named != NameTaking::Taken) {
      const int error = errno;
      ::unlinkat(dir.get(), hidden->name.c_str(), 0);
      return ended(copy_failed(folder, error));
    }
  }
  if (hidden) ::unlinkat(dir.get(), hidden->name.c_str(), 0);
  return ended(std::unexpected(fmt::format("no free name for {} in {}", name, folder.string())));
}

}  // namespace tessellon::desktop
