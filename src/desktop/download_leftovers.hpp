#pragma once
// Download folders a previous run left behind. A download's private folder goes with the
// download when it ends, fails or is stopped; a crash or a kill leaves it behind with its partial
// file, and the next start removes it. A finished download that the download folder could not
// take stays in its folder for the user, who was told where it is.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace tessellon::desktop {

// How much one sweep looks at: entries of the parts folder, and entries of one leftover folder
// (which holds the partial file, perhaps the engine's file beside it).
inline constexpr std::size_t kMaxPartsEntries = 4096;
inline constexpr std::size_t kMaxLeftoverEntries = 16;

struct LeftoverSweep {
  std::vector<std::string> removed;  // the names of the removed folders
  std::vector<std::string> errors;   // what stayed though it should have gone, and why
  std::vector<std::filesystem::path> kept;  // finished downloads that stay where they are
};

// Whether `name` is one `make_part_folder` gives: six ASCII letters or digits.
bool is_part_folder_name(std::string_view name);

// Removes from `parts` the folders of the name `make_part_folder` gives that are this user's
// and last changed before `before` (a folder this run made is never one of them), with the
// files in them, when these are partial files only (named as the engine names them while it
// writes, or links); a folder holding a complete file stays and is told as kept. Nothing is followed and nothing else goes: `parts` must be this user's own
// folder, not a link; links, entries of another user, other names and folders inside a leftover
// stay (a leftover with such a folder in it stays too, as an error). A missing `parts` is no
// error.
LeftoverSweep remove_leftover_part_folders(const std::filesystem::path& parts,
                                           std::chrono::system_clock::time_point before);

}  // namespace tessellon::desktop
