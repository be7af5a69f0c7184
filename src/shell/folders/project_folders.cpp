/*
 * Takes a folder from the chooser to an open project. choose_folder_impl remembers the choice in
 * the model and passes it to add_folder_impl, which registers it with the tool and loads the
 * workbench at the project's sessions. When the tool answers that the folder is not set up, the
 * page asks for consent; init_folder_impl then reads the remembered folder, sets it up and goes
 * through the same add. Failures of the tool end on the open-folder page, with the folder's
 * display name and a text.
 */
#include "shell/folders/project_folders.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <system_error>
#include <utility>

#include "cli/verbs.hpp"
#include "shell/boot/first_run.hpp"
#include "shell/core/dialog_host.hpp"
#include "shell/navigation/folders_peer.hpp"
#include "shell/navigation/navigation.hpp"
#include "util/log_targets.hpp"
#include "util/logging.hpp"
#include "util/utf8.hpp"

namespace tessellon::shell {

// The last path component, made printable. "/srv/demo/notes//" loses its trailing slashes and
// gives "notes". The root "/" keeps its one slash, has nothing after it and is shown whole, as is
// a path ending in "." or "..", whose last part would tell the user nothing.
std::string folder_display_name(std::string_view folder) {
  std::string_view trimmed = folder;
  while (trimmed.size() > 1 && trimmed.ends_with('/')) trimmed.remove_suffix(1);
  const auto slash = trimmed.rfind('/');
  const std::string_view last =
      slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return util::decode_utf8_lossy(folder);
  return util::decode_utf8_lossy(last);
}

void show_open_folder_page(Shell& shell, OpenFolderState state, std::string folder_name,
                           std::optional<std::string> message) {
  view::OpenFolder page{.state = state, .folder_name = std::nullopt, .message = std::move(message)};
  if (!folder_name.empty()) page.folder_name = std::move(folder_name);
  show_shell_page(shell, std::move(page));
}

void show_open_folder_page(const ShellRef& shell, OpenFolderState state, std::string folder_name,
                           std::optional<std::string> message) {
  show_open_folder_page(*shell, state, std::move(folder_name), std::move(message));
}

// Consent is the one result that is not an error: it carries no message and leads on to
// init_folder_impl. A code not listed here, or an error without a tool payload, falls through to
// the general text at the end.
FolderFailurePage add_failure_page(const cli::CliError& error) {
  if (const auto* payload = cli::tool_error_payload(error)) {
    if (payload->code == "PROJECT_NOT_INITIALIZED") {
      return {OpenFolderState::Consent, std::nullopt};
    }
    if (payload->code == "PROJECT_PATH_MISSING") {
      return {OpenFolderState::Error, "That folder no longer exists."};
    }
    if (payload->code == "PROJECT_NOT_WRITABLE") {
      return {OpenFolderState::Error, "Tessellon can\u2019t write to that folder."};
    }
  }
  return {OpenFolderState::Error, cli::cli_error_text(error)};
}

std::optional<std::string> already_registered_id(const cli::CliError& error) {
  const auto* payload = cli::tool_error_payload(error);
  if (payload == nullptr || payload->code != "PROJECT_ALREADY_REGISTERED") return std::nullopt;
  return payload->id;
}

std::expected<std::string, FolderRefused> folder_argument(const std::filesystem::path& folder) {
  const std::string& bytes = folder.native();
  // Tested before the absolute-path check because that check's message puts the raw bytes into
  // text shown on the page.
  if (!util::is_valid_utf8(bytes)) {
    return std::unexpected(FolderRefused{cli::cli_error_text(
        cli::io_error(fmt::format("{} is not a UTF-8 path", util::decode_utf8_lossy(bytes))))});
  }
  if (!folder.is_absolute()) {
    return std::unexpected(
        FolderRefused{fmt::format("\u201c{}\u201d is not a full folder path. Choose the folder "
                                  "again.",
                                  bytes)});
  }
  return bytes;
}

std::filesystem::path chooser_start_folder(const std::optional<std::filesystem::path>& last,
                                           const std::optional<std::filesystem::path>& home) {
  // With an error code, is_directory answers false for a folder that is gone or can't be read
  // instead of throwing, and the loop moves on to the next candidate.
  std::error_code ec;
  for (const auto* folder : {&last, &home}) {
    if (*folder && folder->value().is_absolute() && std::filesystem::is_directory(**folder, ec)) {
      return **folder;
    }
  }
  return {};
}

std::optional<std::string> project_sessions_route(std::string_view project_id) {
  std::string route = fmt::format("/p/{}/sessions", project_id);
  if (!validate_workbench_route(route)) return std::nullopt;
  return route;
}

Task<void> choose_folder(ShellRef shell) {
  return choose_folder_impl(std::move(shell));
}

Task<void> choose_folder_impl(ShellRef shell) {
  DialogHost* dialogs = dialog_host(*shell);
  // Without a dialog host nothing is shown and nothing changes.
  if (dialogs == nullptr) co_return;
  std::string title(kFolderDialogTitle);
  std::optional<std::filesystem::path> last = lock_shell_state(*shell)->chosen_folder;
  std::optional<std::filesystem::path> home;
  if (const char* value = std::getenv("HOME"); value != nullptr && *value != '\0') home = value;
  std::filesystem::path start = chooser_start_folder(last, home);
  std::optional<std::filesystem::path> chosen =
      co_await dialogs->choose_folder(std::move(title), std::move(start));
  // No choice leaves the page and the folder remembered earlier as they were.
  if (!chosen) co_return;
  // Stored before the add, because init_folder_impl reads it from here if the add ends on the
  // consent page.
  lock_shell_state(*shell)->chosen_folder = *chosen;
  std::filesystem::path folder = std::move(*chosen);
  co_await add_folder_impl(std::move(shell), std::move(folder), false);
}

Task<void> add_folder_impl(ShellRef shell, std::filesystem::path folder, bool initialized) {
  const std::string name = folder_display_name(folder.native());
  // Progress is shown only when `main` is already on a shell page, so a workbench in use stays
  // visible while the tool works. The error pages below are shown in either case.
  if (lock_shell_state(*shell)->main_space == MainSpace::ShellPage) {
    show_open_folder_page(*shell, OpenFolderState::Working, name,
                          fmt::format("Adding {}\u2026", name));
  }
  auto tool = cli_tool(*shell);
  if (!tool) {
    show_open_folder_page(*shell, OpenFolderState::Error, name, tool.error());
    co_return;
  }
  auto argument = folder_argument(folder);
  if (!argument) {
    show_open_folder_page(*shell, OpenFolderState::Error, name, argument.error().message);
    co_return;
  }

  auto added = co_await cli::projects_add(std::move(*tool), std::move(*argument));
  std::optional<std::string> project_id;
  // Tells apart the two ways to get an id. A folder that already is a project is opened like a new
  // one, but is not recorded as added.
  bool already_registered = false;
  if (added) {
    project_id = added->id;
  } else if (auto id = already_registered_id(added.error())) {
    project_id = std::move(id);
    already_registered = true;
  }
  if (!project_id) {
    FolderFailurePage page = add_failure_page(added.error());
    show_open_folder_page(*shell, page.state, name, std::move(page.message));
    co_return;
  }

  logs::shell_folder()->info("opened project {}", *project_id);
  if (!already_registered) {
    record_usage(*shell, telemetry::ProjectAdded{.initialized = initialized});
  }
  finish_first_run(*shell);
  // An id that makes no valid route leaves this empty, and the workbench is loaded without a
  // route, as skip_open_folder_impl does.
  std::optional<std::string> route = project_sessions_route(*project_id);
  co_await load_workbench(std::move(shell), std::move(route));
}

Task<void> init_folder_impl(ShellRef shell) {
  // The permit lives in the coroutine frame, so it covers the set-up and the add that follows. A
  // second call in that time returns without touching the page.
  auto permit = shell->folder_setup_gate.try_acquire();
  if (!permit) co_return;
  // A copy, so that set-up and add work on the same folder even if another one is chosen while the
  // tool runs.
  std::optional<std::filesystem::path> folder = lock_shell_state(*shell)->chosen_folder;
  if (!folder) {
    show_open_folder_page(*shell, OpenFolderState::Choose, {}, std::nullopt);
    co_return;
  }
  const std::string name = folder_display_name(folder->native());
  show_open_folder_page(*shell, OpenFolderState::Working, name,
                        fmt::format("Setting up {}\u2026", name));
  auto tool = cli_tool(*shell);
  if (!tool) {
    show_open_folder_page(*shell, OpenFolderState::Error, name, tool.error());
    co_return;
  }
  // The set-up runs inside the folder: only a full path may say which one.
  auto argument = folder_argument(*folder);
  if (!argument) {
    show_open_folder_page(*shell, OpenFolderState::Error, name, argument.error().message);
    co_return;
  }
  auto set_up = co_await cli::init_in_folder(std::move(*tool), std::move(*argument));
  if (!set_up) {
    show_open_folder_page(*shell, OpenFolderState::Error, name,
                          cli::cli_error_text(set_up.error()));
    co_return;
  }
  // The `true` marks the project as newly initialized in the usage event; choose_folder_impl
  // passes `false`.
  co_await add_folder_impl(std::move(shell), std::move(*folder), true);
}

Task<void> skip_open_folder_impl(ShellRef shell) {
  finish_first_run(*shell);
  std::optional<std::string> start;
  co_await load_workbench(std::move(shell), std::move(start));
}

}  // namespace tessellon::shell
