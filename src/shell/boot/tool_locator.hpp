#pragma once
// Where boot finds the tool: the development override, the managed copy under the tool's home
// folder, the seed copy shipped among the app's resources, and a tool already installed
// elsewhere (for the welcome page's note).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/install_identification.hpp"
#include "cli/tool.hpp"

namespace tessellon::shell {

inline constexpr std::string_view kCliOverrideVariable = "TESSELLON_DESKTOP_CLI";

// TESSELLON_DESKTOP_CLI: its first word is the program, the other words go before every verb.
std::optional<cli::CliTool> tool_from_env_override();
cli::CliTool tool_at_path(std::string program);

// The seed copy: cli/tessellon and cli/seed.json in the app's resource folder.
struct SeedManifest {
  std::string version;
  std::filesystem::path program;  // cli/tessellon
  std::filesystem::path dir;      // cli
};
// None (with an info line naming the folder) when seed.json is missing, has no semantic
// `version`, or the executable is not a regular file.
std::optional<SeedManifest> read_seed_manifest(const std::filesystem::path& resource_dir);

// The folder the app's resources are installed in: TESSELLON_DESKTOP_RESOURCES when set, else
// share/tessellon-desktop beside the executable's bin folder. None when neither is known.
std::optional<std::filesystem::path> app_resource_dir();

// TESSELLON_HOME when set and not empty, else .tessellon in the home folder.
std::optional<std::filesystem::path> tool_home_dir();
// current/tessellon in the tool's home folder.
std::optional<std::filesystem::path> managed_tool_path();

// True when the installed version does not read as a semantic version or is lower than the
// seed's.
bool seed_tool_is_newer(std::string_view installed, std::string_view seed);

// A tool already on this machine: the managed copy when recognised, else the first recognised
// "tessellon" in the PATH folders (`path_value`), then the usual install folders.
std::optional<cli::ExistingCli> find_existing_tool(const std::filesystem::path& tool_home,
                                                   std::optional<std::string> path_value);

}  // namespace tessellon::shell
