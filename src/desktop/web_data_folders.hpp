#pragma once
// Where the web engine keeps its website data (page storage, databases) and its cache: in the
// app's own data and cache folders, named after its identifier, beside the app's other files.
//
// Left to itself the engine names its folders after the program ("tessellon-desktop"). What it
// kept there is moved over once, entry by entry and only the engine's own entries: with a
// per-user install the data folder of that name also holds the install's files
// (share/tessellon-desktop), which stay where they are.

#include <filesystem>
#include <string>
#include <vector>

namespace tessellon::desktop {

struct WebDataFolders {
  std::filesystem::path data;   // the app's data folder
  std::filesystem::path cache;  // the app's cache folder
};

// From the user's data and cache base folders (XDG_DATA_HOME, XDG_CACHE_HOME).
WebDataFolders web_data_folders(const std::filesystem::path& data_home,
                                const std::filesystem::path& cache_home);

// Moves what the engine kept in the program-named folders under `data_home` and `cache_home`
// into `to`, by renaming: an entry already at its new place is left as it is (the newer one
// stays), and an old folder left empty is removed. Returns what could not be moved, one text
// each, for the log; nothing is lost either way.
std::vector<std::string> move_program_named_web_data(const std::filesystem::path& data_home,
                                                     const std::filesystem::path& cache_home,
                                                     const WebDataFolders& to);

}  // namespace tessellon::desktop
