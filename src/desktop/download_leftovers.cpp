#include "desktop/download_leftovers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <expected>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "desktop/download_file.hpp"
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
  // The copy shares its place in the folder with `folder`: an earlier read left it at the end.
  ::rewinddir(dir);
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

int write_record_at(int folder, std::string_view record, std::string_view text) {
  const std::string name(record);
  const std::string written_name = name + ".new";
  util::UniqueFd file(::openat(folder, written_name.c_str(),
                               O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.get() < 0) return errno;
  int error = 0;
  if (const std::error_code written = util::write_all(file.get(), text)) {
    error = written.value();
  } else if (::fsync(file.get()) != 0 || file.close() ||
             ::renameat(folder, written_name.c_str(), folder, name.c_str()) != 0 ||
             ::fsync(folder) != 0) {
    error = errno;
  }
  if (error != 0) ::unlinkat(folder, written_name.c_str(), 0);
  return error;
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
// Where the sweep takes a leftover claim out of the way before it looks at it: a hidden name of
// the app's own, one for each part folder.
constexpr std::string_view kClaimAsidePrefix = ".tessellon-claim-";

int write_record_at(int folder, std::string_view record, std::string_view text);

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
  std::vector<std::string> notes;  // what the sweep did to another's file, and where it is now
};

// Whether the open files `a` and `b` hold the same bytes.
bool same_bytes(int a, int b) {
  char one[1 << 15], two[1 << 15];
  for (;;) {
    ssize_t got = ::read(a, one, sizeof one);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    std::size_t have = 0;
    while (have < static_cast<std::size_t>(got)) {
      const ssize_t n = ::read(b, two + have, static_cast<std::size_t>(got) - have);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      have += static_cast<std::size_t>(n);
    }
    if (std::memcmp(one, two, have) != 0) return false;
    if (got == 0) {
      char more = 0;
      return ::read(b, &more, 1) == 0;
    }
  }
}

// Opens `file` in `folder` for reading when it is still the regular file `seen`.
util::UniqueFd open_seen(int folder, const char* file, const struct stat& seen) {
  util::UniqueFd fd(::openat(folder, file, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (fd.ok() && (::fstat(fd.get(), &info) != 0 || file_id_of(info) != file_id_of(seen) ||
                  !S_ISREG(info.st_mode))) {
    fd.reset();
  }
  return fd;
}

// Whether the file `named` under `file` in `place` is proven to be the download `part_file` in
// the part folder `folder`: the part's own file (both there at once, so the same identity is the
// same file), or the part's bytes. A recorded identity alone proves nothing: across a kill
// another file can get the number a removed one had, and some folders show another number for a
// link or after a remount.
bool proven_placed(int place, const std::string& file, const struct stat& named, int folder,
                   const std::string& part_file) {
  struct stat part {};
  if (::fstatat(folder, part_file.c_str(), &part, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(part.st_mode)) {
    return false;
  }
  if (file_id_of(part) == file_id_of(named)) return true;
  if (part.st_size != named.st_size) return false;
  util::UniqueFd one = open_seen(folder, part_file.c_str(), part);
  util::UniqueFd two = open_seen(place, file.c_str(), named);
  return one.ok() && two.ok() && same_bytes(one.get(), two.get());
}

// Puts the file at `aside` in `place` back under `file`, never over a file there: a rename that
// refuses an existing name, else a link, else a rename while the name is free. Where the name
// has been taken meanwhile, the first free numbered name. The name it got, or the reason.
std::expected<std::string, std::string> put_back(int place, const std::string& aside,
                                                 const std::string& file) {
  for (int n = 0; n <= 99; ++n) {
    const std::string to = n == 0 ? file : numbered_name(file, n);
    if (::renameat2(place, aside.c_str(), place, to.c_str(), RENAME_NOREPLACE) == 0) return to;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return std::unexpected(std::strerror(errno));
    if (::linkat(place, aside.c_str(), place, to.c_str(), 0) == 0) {
      ::unlinkat(place, aside.c_str(), 0);
      return to;
    }
    if (errno == EEXIST) continue;
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) {
      return std::unexpected(std::strerror(errno));
    }
    struct stat there {};
    if (::fstatat(place, to.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) continue;
    if (::renameat(place, aside.c_str(), place, to.c_str()) == 0) return to;
    return std::unexpected(std::strerror(errno));
  }
  return std::unexpected("no free name");
}

// Removes the claim `file` in `place` when it is still the app's: first it is taken out of the
// way under a hidden name of the app's in one step, so that a file another program puts under
// the name meanwhile is never the one removed; what was taken goes only when it is the claim
// (its identity, this user's, regular, empty), else it is put back. What an earlier sweep cut
// off midway, the hidden name still holds, and it is taken up first.
std::expected<bool, std::string> remove_claim(int place, const std::string& file,
                                              const FileId& claim, const std::string& name,
                                              CopyTakenUp& out, const std::filesystem::path& at) {
  const std::string aside = std::string(kClaimAsidePrefix) + name;
  struct stat taken {};
  if (::fstatat(place, aside.c_str(), &taken, AT_SYMLINK_NOFOLLOW) != 0) {
    if (::renameat2(place, file.c_str(), place, aside.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno == ENOENT) return false;
      if (errno != EINVAL && errno != ENOSYS) return std::unexpected(std::strerror(errno));
      // The hidden name is the app's own and free: nothing is replaced.
      if (::renameat(place, file.c_str(), place, aside.c_str()) != 0) {
        if (errno == ENOENT) return false;
        return std::unexpected(std::strerror(errno));
      }
    }
    if (::fstatat(place, aside.c_str(), &taken, AT_SYMLINK_NOFOLLOW) != 0) {
      return std::unexpected(std::strerror(errno));
    }
  }
  if (S_ISREG(taken.st_mode) && mine(taken) && taken.st_size == 0 && file_id_of(taken) == claim) {
    if (::unlinkat(place, aside.c_str(), 0) != 0 && errno != ENOENT) {
      return std::unexpected(std::strerror(errno));
    }
    return true;
  }
  auto back = put_back(place, aside, file);
  if (!back) return std::unexpected(fmt::format("could not put back {}: {}", file, back.error()));
  if (*back != file) {
    out.notes.push_back(fmt::format("{}: a file saved there as the last run ended is now {}",
                                    at.string(), (at.parent_path() / *back).string()));
  }
  return false;
}

// Takes up the copy record of the leftover `name` (open as `folder`): a file it names goes when
// it is still the app's, and a download proven to be under its name (the part `part_file`, when
// there is one) is placed. The record goes once all that is done; a download folder that cannot
// be read keeps it, with the reason. An unknown or damaged record names nothing the app can
// prove its own, and goes.
std::expected<CopyTakenUp, std::string> remove_recorded_copy(
    int folder, const std::string& name, const SweepDisk& disk,
    const std::optional<std::string>& part_file) {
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
    if (entry.kind == CopyEntry::Kind::Claim) {
      // A claim cut off as it was taken aside is under the hidden name still, the name free.
      if (!entry.id) continue;
      auto removed = remove_claim(place.get(), file, *entry.id, name, out, entry.path);
      if (!removed) {
        return std::unexpected(fmt::format("{}: could not take up the claim at {}: {}", name,
                                           entry.path.string(), removed.error()));
      }
      if (*removed) out.removed.push_back(entry.path);
      continue;
    }
    struct stat info {};
    if (::fstatat(place.get(), file.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode) || !mine(info)) {
      continue;
    }
    if (entry.kind == CopyEntry::Kind::Placing) {
      if (part_file && proven_placed(place.get(), file, info, folder, *part_file)) {
        out.placed = entry.path;
      }
      continue;
    }
    // The hidden name is the app's own, random, and of this part folder: what is under it is a
    // copy of the app's, whatever identity the folder shows for it now. Names the user sees
    // are guarded by identity, hidden ones need not be.
    if (!is_hidden_copy_of(file, name)) continue;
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

// The kept download a whole record of the app's names.
std::optional<KeptFile> recorded_kept(int folder) {
  if (auto told = recorded_name(folder, kKeptRecord)) return KeptFile{*told, false};
  if (auto untold = recorded_name(folder, kUntoldRecord)) return KeptFile{*untold, true};
  return std::nullopt;
}

// Whether a keep record is there in any state: whole, empty, cut off by a kill as it was
// written, or damaged.
bool keep_record_there(int folder) {
  const std::string untold(kUntoldRecord), told(kKeptRecord);
  for (const std::string& record : {untold, told, untold + ".new"}) {
    struct stat info {};
    if (::fstatat(folder, record.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return true;
  }
  return false;
}

// The one whole file of this user in `folder` under a download's name, when there is exactly
// one: the download a record that cannot be read was about.
std::optional<std::string> one_whole_file(int folder, const Entries& entries) {
  std::optional<std::string> found;
  for (const std::string& entry : entries.names) {
    if (!is_kept_name(entry)) continue;
    struct stat info {};
    if (::fstatat(folder, entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode) || !mine(info) || info.st_size == 0) {
      continue;
    }
    if (found) return std::nullopt;
    found = entry;
  }
  return found;
}

// Empties and removes the leftover `name` in `parts`, unless it keeps a download: one a record
// names, or, when in doubt, the one whole file there (a record cut off or damaged, none written
// yet, an earlier version's). A kept download stays with what is beside it, told of once; the
// reason when the folder stays otherwise. A download its copy record proves placed goes into
// `sweep.placed`, and its folder goes whole.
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
  auto before = read_entries(folder.get(), kMaxLeftoverEntries);
  if (!before) return std::unexpected(fmt::format("{}: {}", name, std::strerror(before.error())));
  std::optional<KeptFile> kept = recorded_kept(folder.get());
  const bool recorded = kept || keep_record_there(folder.get());
  const std::optional<std::string> whole = one_whole_file(folder.get(), *before);
  auto copy = remove_recorded_copy(folder.get(), name, disk, kept ? kept->name : whole);
  if (!copy) return std::unexpected(std::move(copy.error()));
  std::ranges::move(copy->removed, std::back_inserter(sweep.removed_copies));
  std::ranges::move(copy->notes, std::back_inserter(sweep.errors));
  if (copy->placed) {
    sweep.placed.push_back(std::move(*copy->placed));
  } else if (kept) {
    return kept;
  }
  auto entries = read_entries(folder.get(), kMaxLeftoverEntries);
  if (!entries) return std::unexpected(fmt::format("{}: {}", name, std::strerror(entries.error())));
  if (entries->more) {
    return std::unexpected(fmt::format("{}: it holds more than a download's files", name));
  }
  // In doubt, a whole file is kept and told of: under a record the app could not read back (a
  // kill cut its writing off, or a disk damaged it), or alone under its final name (a download
  // the engine finished and renamed, whose record was never written, or one an earlier version
  // kept without one). A partial always has the engine's file beside it, or is empty. The record
  // is written afresh, so that the notice marks it told.
  const bool alone = entries->names.size() == 1 && whole && !whole->ends_with(".wkdownload");
  if (!copy->placed && whole && (recorded || alone)) {
    if (const int error = write_record_at(folder.get(), kUntoldRecord, *whole + "\n")) {
      return std::unexpected(fmt::format("{}: could not record the download kept there: {}", name,
                                         std::strerror(error)));
    }
    ::unlinkat(folder.get(), std::string(kKeptRecord).c_str(), 0);
    return KeptFile{*whole, true};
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

namespace {

// The parts folder, open, when it is this user's own folder; else the reason in `sweep`.
util::UniqueFd open_parts(const std::filesystem::path& parts, LeftoverSweep& sweep) {
  util::UniqueFd folder(::open(parts.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) {
    if (errno == ENOENT) return folder;
    if (errno == ELOOP || errno == ENOTDIR) {
      sweep.errors.push_back(fmt::format("{} is not a folder of this user", parts.string()));
    } else {
      sweep.errors.push_back(fmt::format("{}: {}", parts.string(), std::strerror(errno)));
    }
    return folder;
  }
  struct stat info {};
  if (::fstat(folder.get(), &info) != 0 || !mine(info)) {
    sweep.errors.push_back(fmt::format("{} is not a folder of this user", parts.string()));
    folder.reset();
  }
  return folder;
}

// The names of the leftovers in the open parts folder: of a part folder's name, this user's
// folders, last changed before `before`.
std::vector<std::string> leftover_names(int folder, const std::filesystem::path& parts,
                                        std::chrono::system_clock::time_point before,
                                        LeftoverSweep& sweep) {
  std::vector<std::string> names;
  auto entries = read_entries(folder, kMaxPartsEntries);
  if (!entries) {
    sweep.errors.push_back(fmt::format("{}: {}", parts.string(), std::strerror(entries.error())));
    return names;
  }
  for (std::string& name : entries->names) {
    if (!is_part_folder_name(name)) continue;
    struct stat seen {};
    if (::fstatat(folder, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(seen.st_mode) || !mine(seen) || util::changed_at(seen) >= before) continue;
    names.push_back(std::move(name));
  }
  if (entries->more) {
    sweep.errors.push_back(
        fmt::format("{} holds more than {} entries; the rest waits for the "
                    "next start",
                    parts.string(), kMaxPartsEntries));
  }
  return names;
}

// Takes up the leftovers `names` of the open parts folder, one by one until the end of the app.
void sweep_names(int folder, const std::filesystem::path& parts,
                 const std::vector<std::string>& names, const SweepDisk& disk,
                 LeftoverSweep& sweep) {
  for (const std::string& name : names) {
    // The end of the app stops the sweep between folders; the rest waits for the next start.
    if (disk.stop.stop_requested()) break;
    struct stat seen {};
    if (::fstatat(folder, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(seen.st_mode) || !mine(seen)) continue;
    const std::size_t placed = sweep.placed.size();
    auto removed = remove_leftover(folder, name, seen, disk, sweep);
    if (!removed) {
      sweep.errors.push_back(std::move(removed.error()));
    } else if (*removed) {
      sweep.kept.push_back(parts / name / (*removed)->name);
      if ((*removed)->untold) sweep.untold.push_back(sweep.kept.back());
    } else if (sweep.placed.size() == placed) {
      sweep.removed.push_back(name);
    }
  }
}

// The download folder the copy record of the leftover `name` names, when it has one of the
// app's: the folder its sweep must wait on.
std::optional<std::filesystem::path> copy_folder_of(int parts, const std::string& name) {
  util::UniqueFd folder(
      ::openat(parts, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.ok()) return std::nullopt;
  const std::optional<std::string> text =
      record_text(folder.get(), kCopyRecord, kMaxCopyRecordBytes);
  const auto entries = text ? parse_copy_record(*text) : std::nullopt;
  if (!entries || entries->empty()) return std::nullopt;
  return entries->front().path.parent_path();
}

bool says_anything(const LeftoverSweep& sweep) {
  return !sweep.removed.empty() || !sweep.errors.empty() || !sweep.kept.empty() ||
         !sweep.removed_copies.empty() || !sweep.placed.empty();
}

}  // namespace

LeftoverSweep remove_leftover_part_folders(const std::filesystem::path& parts,
                                           std::chrono::system_clock::time_point before,
                                           const SweepDisk& disk) {
  LeftoverSweep sweep;
  util::UniqueFd folder = open_parts(parts, sweep);
  if (!folder.ok()) return sweep;
  const std::vector<std::string> names = leftover_names(folder.get(), parts, before, sweep);
  sweep_names(folder.get(), parts, names, disk, sweep);
  return sweep;
}

void sweep_leftovers_on(SerialWorker& worker, std::filesystem::path parts,
                        std::chrono::system_clock::time_point before,
                        std::function<void(LeftoverSweep)> done, SweepDisk disk) {
  worker.post([parts = std::move(parts), before, done = std::move(done),
               disk = std::move(disk)](std::stop_token stop) mutable {
    disk.stop = stop;
    LeftoverSweep sweep;
    auto folder = std::make_shared<util::UniqueFd>(open_parts(parts, sweep));
    std::vector<std::string> here;
    std::map<std::filesystem::path, std::vector<std::string>> by_folder;
    if (folder->ok()) {
      for (std::string& name : leftover_names(folder->get(), parts, before, sweep)) {
        if (auto place = copy_folder_of(folder->get(), name)) {
          by_folder[*place].push_back(std::move(name));
        } else {
          here.push_back(std::move(name));
        }
      }
      sweep_names(folder->get(), parts, here, disk, sweep);
    }
    // What needs no download folder is told at once.
    if (!stop.stop_requested() && says_anything(sweep)) done(std::move(sweep));
    // Each download folder on a thread of its own, which the end of the app lets go of like
    // the worker: one that hangs holds back neither the others nor anything told above.
    for (auto& [place, names] : by_folder) {
      std::thread([folder, parts, names = std::move(names), disk, done, stop] {
        LeftoverSweep part;
        sweep_names(folder->get(), parts, names, disk, part);
        if (!stop.stop_requested() && says_anything(part)) done(std::move(part));
      }).detach();
    }
  });
}

namespace {

// Writes `text` as the record `record` of the part folder, whole or not at all: written and
// synced beside it first, then renamed over an earlier record, the folder synced, so that a kill
// or a power cut leaves the one or the other whole. Gives 0, or the errno with no record of this
// write left.
int write_record(const std::filesystem::path& part_folder, std::string_view record,
                 std::string_view text) {
  util::UniqueFd folder(
      ::open(part_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) return errno;
  return write_record_at(folder.get(), record, text);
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
          write_record(part_folder, kUntoldRecord, std::string(name) + "\n")) {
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
  if (const int error = write_record(part_folder, kCopyRecord, text)) return failed(error);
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
