#pragma once
// Installing a downloaded build over the running app's own file. Only a self-contained build
// can do that: the file named by $APPIMAGE. The new bytes go to a temporary file beside it with
// the old file's mode, are flushed to disk and renamed over it, and the folder is flushed; any
// failure leaves the old file whole. The bytes are trusted because their signature was checked.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "updater/updater_error.hpp"

namespace tessellon::updater {

// "This build can’t update itself. Download the latest from {site}."
std::string cannot_update_itself_text(std::string_view site);

// The file named by $APPIMAGE (links resolved), or none for a build that cannot replace itself.
std::optional<std::filesystem::path> self_updating_file();

// Replaces `target` with `bytes` as described above (Io on failure).
std::expected<void, UpdaterError> replace_file(const std::filesystem::path& target,
                                               std::span<const std::uint8_t> bytes);

// Replaces the file of `self_updating_file`, or refuses with NotSelfUpdating, whose text names
// `site` for the download. Gives the file.
std::expected<std::filesystem::path, UpdaterError> install_build(
    std::span<const std::uint8_t> bytes, std::string_view site);

}  // namespace tessellon::updater
