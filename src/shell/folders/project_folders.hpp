#pragma once
// Project folders: choosing a folder, registering it with the tool (`projects add`), setting up
// one the tool does not know yet (`init` inside it), and the `open-folder` page's states.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/cli_error.hpp"
#include "runtime/task.hpp"
#include "shell/core/shell.hpp"
#include "shell/core/view.hpp"

namespace tessellon::shell {

inline constexpr std::string_view kFolderDialogTitle = "Open a folder";

// Shows the `open-folder` page in `main`; an empty folder name is left out.
void show_open_folder_page(Shell& shell, OpenFolderState state, std::string folder_name,
                           std::optional<std::string> message);

// What the `open-folder` page shows after a failed add.
struct FolderFailurePage {
  OpenFolderState state = OpenFolderState::Error;
  std::optional<std::string> message;
  friend bool operator==(const FolderFailurePage&, const FolderFailurePage&) = default;
};
// A folder the tool has not set up asks for consent; a missing or read-only folder gets its own
// words; every other failure the failure's text.
FolderFailurePage add_failure_page(const cli::CliError& error);

// The project id of an add that the tool refused only because the folder already is a project
// (its JSON error carries the project's id); none for any other failure.
std::optional<std::string> already_registered_id(const cli::CliError& error);

// The folder as the tool's argument. Only a full path is handed over (a relative one would be
// resolved against wherever the tool happens to run); a path that is not UTF-8 fails as the
// tool bridge's input/output failure.
struct FolderRefused {
  std::string message;  // for the page
};
std::expected<std::string, FolderRefused> folder_argument(const std::filesystem::path& folder);

// Where the folder chooser opens: the folder chosen last while it is still a folder, else the
// home folder (`home`, from HOME), else nowhere in particular (an empty path). A chooser that
// opens on its recent files would take no typed path.
std::filesystem::path chooser_start_folder(const std::optional<std::filesystem::path>& last,
                                           const std::optional<std::filesystem::path>& home);

// The route of a project's sessions, or none when it is no valid workbench route.
std::optional<std::string> project_sessions_route(std::string_view project_id);

Task<void> add_folder_impl(ShellRef shell, std::filesystem::path folder, bool initialized);
Task<void> choose_folder_impl(ShellRef shell);
Task<void> init_folder_impl(ShellRef shell);
Task<void> skip_open_folder_impl(ShellRef shell);

// Registers the folder and opens the project; every outcome shows on `main`.
inline Task<void> add_folder(ShellRef shell, std::filesystem::path folder, bool initialized) {
  return add_folder_impl(std::move(shell), std::move(folder), initialized);
}
// The body of `init_folder`: sets up the folder last chosen, then adds it.
inline Task<void> init_folder(ShellRef shell) {
  return init_folder_impl(std::move(shell));
}
// The body of `skip_open_folder`: ends a first run and opens This machine's workbench.
inline Task<void> skip_open_folder(ShellRef shell) {
  return skip_open_folder_impl(std::move(shell));
}

}  // namespace tessellon::shell
