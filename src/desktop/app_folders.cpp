/*
 * Puts the app's paths together from the given base folders by joining names alone; nothing is
 * made or looked up on disk.
 */
#include "desktop/app_folders.hpp"

#include <string>

namespace tessellon::desktop {

AppFolders app_folders(const std::filesystem::path& config_home,
                       const std::filesystem::path& data_home) {
  // The logs lie inside the data folder: data home "/d" gives "/d/org.tessellon.desktop/logs".
  return AppFolders{.config = config_home / kAppIdentifier,
                    .data = data_home / kAppIdentifier,
                    .logs = data_home / kAppIdentifier / "logs"};
}

std::filesystem::path log_file(const AppFolders& folders) {
  return folders.logs / (std::string(kProductName) + ".log");
}

}  // namespace tessellon::desktop
