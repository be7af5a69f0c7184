#pragma once
// Where a file a page downloads lands: the engine writes it into a private folder of the app,
// and only the complete file moves into the user's download folder, under a name made safe and
// never over a file that is already there.

#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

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

// Moves the complete file `part` into `folder` (made when missing) as `name`, or the first free
// numbered name after it, and gives the name it got. Nothing in the folder is ever replaced or
// followed: a rename that refuses an existing name, or across file systems, a copy that gets its
// name only once it is whole and synced, by a link that refuses an existing name (where the file
// system has no unnamed files, a copy into a file created exclusively); the part is removed once
// copied. A copy ends early, half copy removed, when `stop` is asked for; a process that ends
// during a copy leaves nothing of it (where there are unnamed files).
std::expected<std::filesystem::path, std::string> move_download_into(
    const std::filesystem::path& part, const std::filesystem::path& folder, std::string_view name,
    std::stop_token stop = {});

}  // namespace tessellon::desktop
