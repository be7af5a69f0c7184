#pragma once
// Recognising a tool that is already installed from the path of its executable: the native
// layout (<home>/versions/<semver>/tessellon) and the npm package @tessellon/cli.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessellon::cli {

// A tool found on this machine.
struct ExistingCli {
  std::string version;
  std::string path;    // as it was passed to the search, not the resolved one
  std::string method;  // "native" or "npm"
  friend bool operator==(const ExistingCli&, const ExistingCli&) = default;
};

// The tool behind an executable path, or none when the layout is not one the app knows.
// Never fails: whatever the file system refuses leaves the path unrecognised.
std::optional<ExistingCli> identify_tool_install(const std::filesystem::path& executable);

// The first candidate (a folder joined with "tessellon") that exists, links followed, and is
// recognised.
std::optional<ExistingCli> find_tool_in_dirs(const std::vector<std::filesystem::path>& candidates);

// A PATH value as its folders, in order; empty pieces stay as empty paths.
std::vector<std::filesystem::path> split_path_list(std::string_view value);

}  // namespace tessellon::cli
