#pragma once
// The app's configuration, data and log folders, named after its identifier inside the user's
// base folders, and the files the app keeps in them.

#include <filesystem>
#include <string_view>

namespace tessellon::desktop {

inline constexpr std::string_view kAppIdentifier = "org.tessellon.desktop";
inline constexpr std::string_view kProductName = "Tessellon";

struct AppFolders {
  std::filesystem::path config;  // settings.json
  std::filesystem::path data;    // .window-state.json
  std::filesystem::path logs;    // the log file
};

// From the user's configuration and data base folders (XDG_CONFIG_HOME, XDG_DATA_HOME).
AppFolders app_folders(const std::filesystem::path& config_home,
                       const std::filesystem::path& data_home);

// The log file, named after the product: "Tessellon.log".
std::filesystem::path log_file(const AppFolders& folders);

}  // namespace tessellon::desktop
