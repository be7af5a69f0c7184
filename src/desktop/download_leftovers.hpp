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
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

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

// The record of a copy under way into a download folder that has no unnamed files: a file in
// the part folder that holds the copy's whole path. The copy has a hidden name of the app's own
// there (`hidden_copy_name`); what a kill during the copy leaves under it, the next start
// removes by this record.
inline constexpr std::string_view kCopyRecord = ".copy";
// A copy record's size at most: a path and its line end.
inline constexpr std::size_t kMaxCopyRecordBytes = 4096 + 1;

// The hidden name in the download folder of the copy from the part folder `part_folder_name`,
// the `n`th tried (from 0).
std::string hidden_copy_name(std::string_view part_folder_name, int n);
// Writes, synced, that the copy from `part_folder` is under way at `copy` (an absolute path);
// replaces an earlier record of it.
std::expected<void, std::string> record_copy(const std::filesystem::path& part_folder,
                                             const std::filesystem::path& copy);
// Removes that record: the copy is named or gone.
void forget_copy(const std::filesystem::path& part_folder);

struct LeftoverSweep {
  std::vector<std::string> removed;  // the names of the removed folders
  std::vector<std::string> errors;   // what stayed though it should have gone, and why
  std::vector<std::filesystem::path> kept;  // finished downloads that stay where they are
  // Those of `kept` the user was never told of (a quit cut their move off). Their record says so
  // until `record_told`, once the user has been told.
  std::vector<std::filesystem::path> untold;
  // Copies a quit or a kill cut off in a download folder, removed by their record.
  std::vector<std::filesystem::path> removed_copies;
};

// Writes the record that the whole download `name` in `part_folder` is kept, not yet told,
// synced to the disk.
std::expected<void, std::string> record_kept(const std::filesystem::path& part_folder,
                                             std::string_view name);
// Marks the kept download in `part_folder` as told (the notice of it has been shown).
std::expected<void, std::string> record_told(const std::filesystem::path& part_folder);

// Whether `name` is one `make_part_folder` gives: six ASCII letters or digits.
bool is_part_folder_name(std::string_view name);

// Removes from `parts` the folders of the name `make_part_folder` gives that are this user's
// and last changed before `before` (a folder this run made is never one of them), with the
// files in them, unless a record there names a file of this user in it: then the folder stays
// and the file is told as kept. Nothing is followed and nothing else goes: `parts` must be this
// user's own folder, not a link; links, entries of another user, other names and folders inside
// a leftover stay (a leftover with such a folder in it stays too, as an error). A missing
// `parts` is no error. First a leftover's copy record is taken up: the copy it names goes when
// it is a file of this user under the hidden name of that folder's copies (a link is never
// followed at that name); one that cannot be removed keeps its folder and record, as an error.
LeftoverSweep remove_leftover_part_folders(const std::filesystem::path& parts,
                                           std::chrono::system_clock::time_point before);

}  // namespace tessellon::desktop
