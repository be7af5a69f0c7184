#pragma once
// Where a file a page downloads lands: the user's download folder, under a name made safe, and
// never over a file that is already there.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tessellon::desktop {

// The user's download folder as the desktop names it (`configured`, empty when it names none),
// else "Downloads" in the home folder.
std::filesystem::path download_folder(std::string_view configured,
                                      const std::filesystem::path& home);

// A file name from a page's suggestion: its last path part, without control characters, with
// no leading dot or space, at most 200 bytes (the extension kept when it is short); "download"
// when nothing is left. Bytes that are not UTF-8 become U+FFFD.
std::string safe_download_name(std::string_view suggested);

// The name with " (n)" before its extension: "report.pdf" gives "report (1).pdf".
std::string numbered_name(std::string_view name, int n);

// Creates a new empty file named `name` in `folder` (made when missing), or the first free
// numbered name after it. The file is created exclusively, so an existing file (or a link
// planted in its place) is never opened, let alone overwritten.
std::expected<std::filesystem::path, std::string> reserve_download_file(
    const std::filesystem::path& folder, std::string_view name);

}  // namespace tessellon::desktop
