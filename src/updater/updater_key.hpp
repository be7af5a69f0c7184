#pragma once
// The updater's public key: the file `updater.pub` in the app's resource folder, written there by
// the install rules from the build's `TESSELLON_UPDATER_PUBKEY`.

#include <filesystem>
#include <optional>
#include <string>

namespace tessellon::updater {

inline constexpr const char* kUpdaterKeyFile = "updater.pub";

// The key's text, white space trimmed; none (the build cannot update itself) when the file is
// missing, unreadable, empty or starts with "TODO".
std::optional<std::string> configured_key_text(const std::filesystem::path& resource_dir);

}  // namespace tessellon::updater
