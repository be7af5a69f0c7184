#pragma once
// Download folders a previous run left behind. A download's private folder goes with the
// download when it ends, fails or is stopped; a crash or a kill leaves it behind with its partial
// file, and the next start removes it. A finished download that the download folder could not
// take, or that a quit cut off on its way there, stays in its folder for the user. The app's own
// record in the folder tells it apart, never the names a page chose: the engine writes a partial
// file under a name of its own and leaves an empty file under the final name beside it. One
// whole file alone under its final name is a download the engine finished, and stays too.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/serial_worker.hpp"

struct stat;

namespace tessellon::desktop {

// How much one sweep looks at: entries of the parts folder, and entries of one leftover folder
// (which holds the partial file, perhaps the engine's file beside it).
inline constexpr std::size_t kMaxPartsEntries = 4096;
inline constexpr std::size_t kMaxLeftoverEntries = 16;

// The record of a whole download kept in its part folder: a file there that holds the kept
// file's name. The first name while the user has not been told where the file is, the second
// once told. Neither can be a download's name, which never starts with a dot.
inline constexpr std::string_view kUntoldRecord = ".kept-untold";
inline constexpr std::string_view kKeptRecord = ".kept";
// A record's size at most: a name and its line end.
inline constexpr std::size_t kMaxRecordBytes = 1024;

// The record of a copy under way into a download folder: a file in the part folder that names
// what the copy makes there, each by its whole path and, once made, its identity. The next start
// takes it up: what a kill left goes when it is still the app's, and a download that got its
// name is known as placed.
inline constexpr std::string_view kCopyRecord = ".copy";

// A file's identity on its disk.
struct FileId {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  bool operator==(const FileId&) const = default;
};
// The identity of the file `info` was read from.
FileId file_id_of(const struct stat& info);

struct CopyEntry {
  enum class Kind {
    Hidden,   // the copy under a hidden name of the app's own (`hidden_copy_name`)
    Claim,    // an empty file of the app's that takes the download's name before the copy does
    Placing,  // the download itself, about to get the name `path`
  };
  Kind kind = Kind::Hidden;
  // Absent while the file is still to be made: such an entry proves nothing, as the name may be
  // another's. A file under the hidden name of the folder's copies goes without it.
  std::optional<FileId> id;
  std::filesystem::path path;  // absolute
  // From an earlier version's record, a bare path: the copy under its hidden name, which goes
  // whatever it holds, as that version's next start did.
  bool earlier = false;
};

// At most this many entries in one record, and a record's size at most.
inline constexpr std::size_t kMaxCopyEntries = 3;
inline constexpr std::size_t kMaxCopyRecordBytes = kMaxCopyEntries * (4096 + 64);

// The hidden name in the download folder of the copy from the part folder `part_folder_name`,
// the `n`th tried (from 0).
std::string hidden_copy_name(std::string_view part_folder_name, int n);
// Writes, synced with its folder, what the copy from `part_folder` has made or is about to make
// (`entries`, absolute paths); replaces an earlier record whole, so that a kill leaves one or the
// other.
std::expected<void, std::string> record_copy(const std::filesystem::path& part_folder,
                                             const std::vector<CopyEntry>& entries);
// Removes that record: nothing of the copy is left to take up.
void forget_copy(const std::filesystem::path& part_folder);

struct LeftoverSweep {
  std::vector<std::string> removed;  // the names of the removed folders
  std::vector<std::string> errors;   // what stayed though it should have gone, and why
  std::vector<std::filesystem::path> kept;  // finished downloads that stay where they are
  // Those of `kept` the user was never told of (a quit cut their move off). Their record says so
  // until `record_told`, once the user has been told.
  std::vector<std::filesystem::path> untold;
  // Copies, and claims of a name, that a quit or a kill cut off in a download folder, removed
  // by their record.
  std::vector<std::filesystem::path> removed_copies;
  // Downloads a kill cut off once they had their name in the download folder: their part folder
  // went, with nothing kept or told.
  std::vector<std::filesystem::path> placed;
};

// What the sweep asks of the disk; tests hold or refuse the download folder in its place.
struct SweepDisk {
  // Opens a download folder a copy record names, as open(O_RDONLY | O_DIRECTORY) does.
  std::function<int(const std::filesystem::path& folder)> open_folder;
  // Asked for by the end of the app: the sweep takes up no further folder.
  std::stop_token stop;
};

// Writes the record that the whole download `name` in `part_folder` is kept, not yet told,
// whole or not at all: beside it first, synced, renamed, the folder synced.
std::expected<void, std::string> record_kept(const std::filesystem::path& part_folder,
                                             std::string_view name);
// Marks the kept download in `part_folder` as told (the notice of it has been shown).
std::expected<void, std::string> record_told(const std::filesystem::path& part_folder);

// Whether `name` is one `make_part_folder` gives: six ASCII letters or digits.
bool is_part_folder_name(std::string_view name);

// Removes from `parts` the folders of the name `make_part_folder` gives that are this user's
// and last changed before `before` (a folder this run made is never one of them), with the
// files in them, unless a record there names a file of this user in it: then the folder stays
// and the file is told as kept. In doubt (a record empty, cut off or damaged, or none beside a
// whole file alone) the one whole file stays and is told of. Nothing is followed and nothing
// else goes: `parts` must be this user's own folder, not a link; links, entries of another user,
// other names and folders inside a leftover stay (a leftover with such a folder in it stays too,
// as an error). A missing `parts` is no error. First a leftover's copy record is taken up: a
// regular file of this user under the folder's own hidden copy name goes; a claim goes when it
// is still the one the record made (its identity, this user's, regular, empty), taken aside
// first and put back when it is not; a download under the name it was placing is placed only
// when proven (the part's own file, or its bytes); a link is never followed. A download folder
// that cannot be read keeps the leftover and its record for the next start, as an error.
LeftoverSweep remove_leftover_part_folders(const std::filesystem::path& parts,
                                           std::chrono::system_clock::time_point before,
                                           const SweepDisk& disk = {});

// Runs that sweep on `worker`, a thread the end of the app lets go of and never waits for, so
// that a download folder that hangs never holds the quit. The leftovers whose copy records name
// a download folder are taken up on a thread of their own for each such folder, let go of the
// same way, so that one folder that hangs holds back no other leftover. `done` gets what each
// part found (the leftovers that need no download folder first), possibly from several threads
// at once, and only parts that found anything, unless the worker was let go first. What a sweep
// cut off this way leaves, the next start takes up.
void sweep_leftovers_on(SerialWorker& worker, std::filesystem::path parts,
                        std::chrono::system_clock::time_point before,
                        std::function<void(LeftoverSweep)> done, SweepDisk disk = {});

}  // namespace tessellon::desktop
