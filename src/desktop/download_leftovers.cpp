#include "desktop/download_leftovers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <expected>
#include <iterator>
#include <optional>
#include <string_view>

#include "util/file_time.hpp"
#include "util/text.hpp"
#include "util/unique_fd.hpp"
#include "util/write_all.hpp"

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

// A plain name of a file in the folder itself, as the app gives downloads.
bool is_kept_name(std::string_view name) {
  return !name.empty() && !name.starts_with('.') && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// The text the record `record` in `folder` holds, when it is this user's regular file of at most
// `limit` bytes, lines each with its end and no NUL.
std::optional<std::string> record_text(int folder, std::string_view record, std::size_t limit) {
  util::UniqueFd file(::openat(folder, std::string(record).c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || !mine(info) ||
      static_cast<std::size_t>(info.st_size) > limit) {
    return std::nullopt;
  }
  std::string text(limit + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(file.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  if (got > limit || !text.ends_with('\n') || text.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  return text;
}

// The one line the record `record` in `folder` holds, without its end.
std::optional<std::string> record_line(int folder, std::string_view record, std::size_t limit) {
  std::optional<std::string> text = record_text(folder, record, limit);
  if (!text) return std::nullopt;
  text->pop_back();
  if (text->find('\n') != std::string::npos) return std::nullopt;
  return text;
}

// The name the record `record` in `folder` gives, when it is this user's regular file of a
// record's size and names a regular file of this user beside it.
std::optional<std::string> recorded_name(int folder, std::string_view record) {
  std::optional<std::string> line = record_line(folder, record, kMaxRecordBytes);
  if (!line || !is_kept_name(*line)) return std::nullopt;
  std::string text = std::move(*line);
  struct stat kept {};
  if (::fstatat(folder, text.c_str(), &kept, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(kept.st_mode) ||
      !mine(kept)) {
    return std::nullopt;
  }
  return text;
}

constexpr std::string_view kHiddenCopyPrefix = ".tessellon-copy-";

// Whether `name` is one `hidden_copy_name` gives for the part folder `part_folder_name`.
bool is_hidden_copy_of(std::string_view name, std::string_view part_folder_name) {
  if (!name.starts_with(kHiddenCopyPrefix)) return false;
  name.remove_prefix(kHiddenCopyPrefix.size());
  if (!name.starts_with(part_folder_name)) return false;
  name.remove_prefix(part_folder_name.size());
  if (name.empty()) return true;
  if (name.size() < 2 || name.size() > 5 || name[0] != '-' || name[1] == '0') return false;
  return std::ranges::all_of(name.substr(1), [](char c) { return c >= '0' && c <= '9'; });
}

constexpr std::string_view kCopyKinds[] = {"hidden", "claim", "placing"};

std::optional<std::uint64_t> read_record_number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

// One entry of a copy record: its kind, its identity ("- -" when not made yet), its path.
std::optional<CopyEntry> parse_copy_entry(std::string_view line) {
  if (line.starts_with('/')) {
    CopyEntry earlier{.kind = CopyEntry::Kind::Hidden, .path = std::filesystem::path(line)};
    earlier.earlier = true;
    if (!earlier.path.has_filename()) return std::nullopt;
    return earlier;
  }
  std::string_view words[3];
  for (auto& word : words) {
    const auto space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    word = line.substr(0, space);
    line.remove_prefix(space + 1);
  }
  CopyEntry entry;
  const auto kind = std::ranges::find(kCopyKinds, words[0]);
  if (kind == std::end(kCopyKinds)) return std::nullopt;
  entry.kind = static_cast<CopyEntry::Kind>(kind - std::begin(kCopyKinds));
  if (words[1] != "-" || words[2] != "-") {
    const auto dev = read_record_number(words[1]);
    const auto ino = read_record_number(words[2]);
    if (!dev || !ino) return std::nullopt;
    entry.id = FileId{*dev, *ino};
  }
  entry.path = std::filesystem::path(line);
  if (!entry.path.is_absolute() || !entry.path.has_filename()) return std::nullopt;
  return entry;
}

// The entries of a copy record's text, or none when it is not one the app writes.
std::optional<std::vector<CopyEntry>> parse_copy_record(std::string_view text) {
  std::vector<CopyEntry> entries;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto entry = parse_copy_entry(text.substr(0, end));
    if (!entry || entries.size() == kMaxCopyEntries) return std::nullopt;
    entries.push_back(std::move(*entry));
    text.remove_prefix(end + 1);
  }
  return entries;
}

// What the copy record of one leftover found in the download folders.
struct CopyTakenUp {
  std::vector<std::filesystem::path> removed;
  std::optional<std::filesystem::path> placed;
};

// Takes up the copy record of the leftover `name` (open as `folder`): a file it names goes when
// it is still the one the copy made, and a download found under its name is placed. The record
// goes once all that is done; a download folder that cannot be read keeps it, with the reason.
std::expected<CopyTakenUp, std::string> remove_recorded_copy(int folder, const std::string& name,
                                                            const SweepDisk& disk) {
  const std::string record(kCopyRecord);
  ::unlinkat(folder, (record + ".new").c_str(), 0);
  const std::optional<std::string> text = record_text(folder, kCopyRecord, kMaxCopyRecordBytes);
  const auto entries = text ? parse_copy_record(*text) : std::nullopt;
  CopyTakenUp out;
  if (!entries) {
    ::unlinkat(folder, record.c_str(), 0);
    return out;
  }
  for (const CopyEntry& entry : *entries) {
    const std::filesystem::path place_path = entry.path.parent_path();
    const std::string file = entry.path.filename().string();
    util::UniqueFd place(disk.open_folder
                             ? disk.open_folder(place_path)
                             : ::open(place_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!place.ok()) {
      // A folder that is gone took the files with it.
      if (errno == ENOENT) continue;
      return std::unexpected(fmt::format("{}: could not look at {}: {}", name,
                                         place_path.string(), std::strerror(errno)));
    }
    struct stat info {};
    if (::fstatat(place.get(), file.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode) || !mine(info)) {
      continue;
    }
    const bool same = entry.id && *entry.id == file_id_of(info);
    bool goes = false;
    switch (entry.kind) {
      case CopyEntry::Kind::Placing:
        if (same) out.placed = entry.path;
        break;
      case CopyEntry::Kind::Hidden:
        goes = is_hidden_copy_of(file, name) &&
               (same || (!entry.id && (info.st_size == 0 || entry.earlier)));
        break;
      case CopyEntry::Kind::Claim:
        goes = same && info.st_size == 0;
        break;
    }
    if (!goes) continue;
    if (::unlinkat(place.get(), file.c_str(), 0) == 0) {
      out.removed.push_back(entry.path);
    } else if (errno != ENOENT) {
      return std::unexpected(fmt::format("{}: could not remove the copy cut off at {}: {}", name,
                                         entry.path.string(), std::strerror(errno)));
    }
  }
  ::unlinkat(folder, record.c_str(), 0);
  return out;
}

struct KeptFile {
  std::string name;
  bool untold = false;  // its record says the user has not been told of it yet
};

// Empties and removes the leftover `name` in `parts`, unless a record there names a file kept
// in it: then that file, which stays with what is beside it. The reason when it stays otherwise.
// A download its copy record shows placed goes into `sweep.placed`, its folder goes whole.
std::expected<std::optional<KeptFile>, std::string> remove_leftover(
    int parts, const std::string& name, const struct stat& seen, const SweepDisk& disk,
    LeftoverSweep& sweep) {
  util::UniqueFd folder(
      ::openat(parts, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) return std::unexpected(fmt::format("{}: {}", name, std::strerror(errno)));
  struct stat opened {};
  // The folder opened must be the one looked at, still this user's.
  if (::fstat(folder.get(), &opened) != 0 || opened.st_dev != seen.st_dev ||
      opened.st_ino != seen.st_ino || !mine(opened)) {
    return std::unexpected(fmt::format("{}: it changed while it was looked at", name));
  }
  auto copy = remove_recorded_copy(folder.get(), name, disk);
  if (!copy) return std::unexpected(std::move(copy.error()));
  std::ranges::move(copy->removed, std::back_inserter(sweep.removed_copies));
  if (copy->placed) {
    sweep.placed.push_back(std::move(*copy->placed));
  } else if (auto told = recorded_name(folder.get(), kKeptRecord)) {
    return KeptFile{*told, false};
  } else if (auto untold = recorded_name(folder.get(), kUntoldRecord)) {
    return KeptFile{*untold, true};
  }
  auto entries = read_entries(folder.get(), kMaxLeftoverEntries);
  if (!entries) return std::unexpected(fmt::format("{}: {}", name, std::strerror(entries.error())));
  if (entries->more) {
    return std::unexpected(fmt::format("{}: it holds more than a download's files", name));
  }
  // One whole file under its final name and nothing beside it is a download the engine finished
  // and renamed: one an earlier version kept without a record, or one whose record a kill cut
  // off. It stays. A partial always has the engine's file beside it, or is empty.
  if (!copy->placed && entries->names.size() == 1 && is_kept_name(entries->names.front()) &&
      !entries->names.front().ends_with(".wkdownload")) {
    struct stat only {};
    if (::fstatat(folder.get(), entries->names.front().c_str(), &only, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(only.st_mode) && mine(only) && only.st_size > 0) {
      return KeptFile{entries->names.front(), false};
    }
  }
  std::vector<std::string> doomed;
  for (const std::string& entry : entries->names) {
    struct stat info {};
    if (::fstatat(folder.get(), entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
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
                                           std::chrono::system_clock::time_point before,
                                           const SweepDisk& disk) {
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
    // The end of the app stops the sweep between folders; the rest waits for the next start.
    if (disk.stop.stop_requested()) break;
    if (!is_part_folder_name(name)) continue;
    struct stat seen {};
    if (::fstatat(folder.get(), name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(seen.st_mode) || !mine(seen) || util::changed_at(seen) >= before) continue;
    const std::size_t placed = sweep.placed.size();
    auto removed = remove_leftover(folder.get(), name, seen, disk, sweep);
    if (!removed) {
      sweep.errors.push_back(std::move(removed.error()));
    } else if (*removed) {
      sweep.kept.push_back(parts / name / (*removed)->name);
      if ((*removed)->untold) sweep.untold.push_back(sweep.kept.back());
    } else if (sweep.placed.size() == placed) {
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

void sweep_leftovers_on(SerialWorker& worker, std::filesystem::path parts,
                        std::chrono::system_clock::time_point before,
                        std::function<void(LeftoverSweep)> done, SweepDisk disk) {
  worker.post([parts = std::move(parts), before, done = std::move(done),
               disk = std::move(disk)](std::stop_token stop) mutable {
    disk.stop = stop;
    LeftoverSweep sweep = remove_leftover_part_folders(parts, before, disk);
    if (!stop.stop_requested()) done(std::move(sweep));
  });
}

namespace {

// Writes `text` as the record `record` of the part folder, synced with the folder, so that the
// record outlives a power cut. `replace`: written beside it first and renamed over an earlier
// record, so that a kill leaves the one or the other whole; else never over a record there.
// Gives 0, or the errno with no record of this write left.
int write_record(const std::filesystem::path& part_folder, std::string_view record,
                 std::string_view text, bool replace) {
  const std::string name(record);
  const std::string written_name = replace ? name + ".new" : name;
  util::UniqueFd folder(
      ::open(part_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) return errno;
  util::UniqueFd file(::openat(folder.get(), written_name.c_str(),
                               O_WRONLY | O_CREAT | (replace ? O_TRUNC : O_EXCL) | O_NOFOLLOW |
                                   O_CLOEXEC,
                               0600));
  if (file.get() < 0) return errno;
  int error = 0;
  if (const std::error_code written = util::write_all(file.get(), text)) {
    error = written.value();
  } else if (::fsync(file.get()) != 0 || file.close() ||
             (replace && ::renameat(folder.get(), written_name.c_str(), folder.get(),
                                    name.c_str()) != 0) ||
             ::fsync(folder.get()) != 0) {
    error = errno;
  }
  if (error != 0) ::unlinkat(folder.get(), written_name.c_str(), 0);
  return error;
}

// Syncs the folder `folder`, so that a rename or a removal in it outlives a power cut.
int sync_record_folder(const std::filesystem::path& folder) {
  util::UniqueFd open(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!open.ok() || ::fsync(open.get()) != 0) return errno;
  return 0;
}

}  // namespace

std::expected<void, std::string> record_kept(const std::filesystem::path& part_folder,
                                             std::string_view name) {
  auto failed = [&](int error) {
    return std::unexpected(fmt::format("could not record the download kept in {}: {}",
                                       part_folder.string(), std::strerror(error)));
  };
  if (!is_kept_name(name)) return failed(EINVAL);
  if (const int error =
          write_record(part_folder, kUntoldRecord, std::string(name) + "\n", false)) {
    return failed(error);
  }
  return {};
}

FileId file_id_of(const struct stat& info) {
  return FileId{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

std::string hidden_copy_name(std::string_view part_folder_name, int n) {
  if (n == 0) return fmt::format("{}{}", kHiddenCopyPrefix, part_folder_name);
  return fmt::format("{}{}-{}", kHiddenCopyPrefix, part_folder_name, n);
}

std::expected<void, std::string> record_copy(const std::filesystem::path& part_folder,
                                             const std::vector<CopyEntry>& entries) {
  auto failed = [&](int error) {
    return std::unexpected(fmt::format("could not record the copy from {}: {}",
                                       part_folder.string(), std::strerror(error)));
  };
  std::string text;
  for (const CopyEntry& entry : entries) {
    const std::string path = entry.path.string();
    if (!entry.path.is_absolute() || !entry.path.has_filename() ||
        path.find('\n') != std::string::npos) {
      return failed(EINVAL);
    }
    const std::string_view kind = kCopyKinds[static_cast<std::size_t>(entry.kind)];
    if (entry.id) {
      text += fmt::format("{} {} {} {}\n", kind, entry.id->dev, entry.id->ino, path);
    } else {
      text += fmt::format("{} - - {}\n", kind, path);
    }
  }
  if (entries.size() > kMaxCopyEntries || text.size() > kMaxCopyRecordBytes) return failed(EINVAL);
  if (const int error = write_record(part_folder, kCopyRecord, text, true)) return failed(error);
  return {};
}

void forget_copy(const std::filesystem::path& part_folder) {
  ::unlink((part_folder / kCopyRecord).c_str());
}

std::expected<void, std::string> record_told(const std::filesystem::path& part_folder) {
  const std::string untold = (part_folder / kUntoldRecord).string();
  const std::string told = (part_folder / kKeptRecord).string();
  if (::rename(untold.c_str(), told.c_str()) != 0 || sync_record_folder(part_folder) != 0) {
    return std::unexpected(
        fmt::format("could not record that the download kept in {} was told of: {}",
                    part_folder.string(), std::strerror(errno)));
  }
  return {};
}

}  // namespace tessellon::desktop
