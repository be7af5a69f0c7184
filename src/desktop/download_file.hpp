#pragma once
// Where a file a page downloads lands: the engine writes it into a private folder of the app,
// and only the complete file moves into the user's download folder, under a name made safe and
// never over a file that is already there.

#include <expected>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "util/write_all.hpp"

namespace tessellon::desktop {

// The user's download folder as the desktop names it (`configured`, empty when it names none),
// else "Downloads" in the home folder.
std::filesystem::path download_folder(std::string_view configured,
                                      const std::filesystem::path& home);

// The folder under the user's cache folder where the engine writes downloads, each in a private
// folder of its own, before they are complete.
std::filesystem::path download_parts_folder(const std::filesystem::path& cache_home);

// A file name from a page's suggestion: its last path part, without invisible characters and
// with blank-looking ones as spaces (`util::visible_name_text`), with no leading dot or space
// and no trailing one, at most 200 bytes (the extension kept when it is short); "download" when
// nothing is left. Bytes that are not UTF-8 become U+FFFD.
std::string safe_download_name(std::string_view suggested);

// The name with " (n)" before its extension: "report.pdf" gives "report (1).pdf".
std::string numbered_name(std::string_view name, int n);

// A new folder of this user only (0700) inside `parts` (made 0700 when missing), where the
// engine writes one download. Fails when `parts` is a link or not this user's own folder.
std::expected<std::filesystem::path, std::string> make_part_folder(
    const std::filesystem::path& parts);

// The steps of taking a name with a claim, where the download folder neither renames without
// replacing nor links: the claim is made and recorded; the copy is about to be renamed over it;
// the copy has the name.
enum class ClaimStep { Made, Renaming, Renamed };

// What a move into the download folder asks of the disk; tests refuse unnamed files, renames
// that refuse an existing name, or links, as some file systems do, hold a copy midway, or end it
// at a step.
struct CopyDisk {
  // Opens an unnamed file for writing in the open folder `folder`, as
  // openat(folder, ".", O_TMPFILE | O_WRONLY) does.
  std::function<int(int folder)> open_unnamed;
  util::FdWriter write;  // write(2) when empty
  // renameat2(2) and linkat(2) (without flags) when empty.
  std::function<int(int from_folder, const char* from, int folder, const char* to,
                    unsigned flags)>
      rename;
  std::function<int(int from_folder, const char* from, int folder, const char* to)> link;
  std::function<int(int folder)> sync_folder;  // fsync(2) of the open folder when empty
  std::function<void(ClaimStep)> step;         // nothing when empty
  // Runs before each call of the move that changes a disk (a record written or removed, a file
  // made, written, synced, named or removed); tests end the process there. Nothing when empty.
  std::function<void()> call;
};

// Moves the complete file `part` into `folder` (made when missing) as `name`, or the first free
// numbered name after it, and gives the name it got. Nothing in the folder is ever replaced or
// followed: a rename that refuses an existing name, or across file systems, a copy that gets its
// name only once it is whole and synced, by a link or a rename that refuses an existing name.
// The copy has no name until then; where the file system has no unnamed files, it has a hidden
// name of the app's own (`hidden_copy_name`). Where the file system neither renames without
// replacing nor links, an empty file of the app's takes the name first (`O_EXCL`) and the copy
// is renamed over it, only while the name is still that empty file: another program's file put
// there in the one step between that check and the rename would be replaced, which such a file
// system leaves no way to rule out. Whatever the move makes in `folder`, and where the download
// is about to get its name, the copy record beside `part` holds before it is made
// (`record_copy`), with the identity of what it made, so that the next start removes what a
// process that ends midway leaves, and knows a download that got its name. Once the download
// has its name, the folder is synced before the part, or another name of the download, goes and
// the record is forgotten: the part's disk must never commit the removal before the folder's
// commits the name. A sync that fails is a failed move: the part and the record stay, for the
// next start to learn from the record whether the name lasted; only a download renamed on its own
// disk, which has no part left, keeps its name, and the failure is logged. A copy ends early,
// removed, when `stop` is asked for.
std::expected<std::filesystem::path, std::string> move_download_into(
    const std::filesystem::path& part, const std::filesystem::path& folder, std::string_view name,
    std::stop_token stop = {}, const CopyDisk& disk = {});

}  // namespace tessellon::desktop
