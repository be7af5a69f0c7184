#pragma once
// The menu items whose work waits: each activation runs one task that holds the shell until it
// ends and reports nothing back to the menu. Their dialogs go through the shell's `DialogHost`;
// without one a confirmation is a no and a message is skipped.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/asio.hpp"
#include "shell/core/shell.hpp"

namespace tessellon::shell {

// The texts of the command-line item's dialogs.
namespace cli_command_text {
inline constexpr std::string_view kUninstallTitle = "Uninstall the tessellon command";
inline constexpr std::string_view kUninstallMessage =
    "Remove the tessellon command from this computer? Tessellon quits afterwards; your projects, "
    "settings and sign-in stay here.";
inline constexpr std::string_view kUninstallButton = "Uninstall";
inline constexpr std::string_view kInstalledTitle = "The tessellon command is installed";
inline constexpr std::string_view kInstalledHint = "Open a new terminal to use tessellon.";
inline constexpr std::string_view kInstallFailedTitle = "Couldn\u2019t install the command";
inline constexpr std::string_view kUninstallFailedTitle = "Couldn\u2019t uninstall the command";
}  // namespace cli_command_text
inline constexpr std::string_view kShowLogsTitle = "Show Logs";

Task<void> menu_sign_in_task(ShellRef shell);
Task<void> menu_sign_out_task_impl(ShellRef shell, std::optional<std::string> organisation);
// None: no particular organisation (one listed without an id).
inline Task<void> menu_sign_out_task(ShellRef shell, std::optional<std::string> organisation) {
  return menu_sign_out_task_impl(std::move(shell), std::move(organisation));
}
Task<void> menu_sign_out_all_task(ShellRef shell);
Task<void> menu_connect_task_impl(ShellRef shell, std::string connection);
inline Task<void> menu_connect_task(ShellRef shell, std::string connection) {
  return menu_connect_task_impl(std::move(shell), std::move(connection));
}
Task<void> menu_open_folder_task(ShellRef shell);
Task<void> menu_space_local_task(ShellRef shell);
Task<void> menu_manage_connections_task(ShellRef shell);
Task<void> menu_check_updates_task(ShellRef shell);
Task<void> menu_show_logs_task_impl(ShellRef shell, std::string text);
inline Task<void> menu_show_logs_task(ShellRef shell, std::string text) {
  return menu_show_logs_task_impl(std::move(shell), std::move(text));
}

// Installs the `tessellon` command on the PATH, or, when a managed copy is there already, offers
// to remove it; a removal quits the app. Without a located tool it ends at once.
Task<void> menu_cli_command_task(ShellRef shell);

}  // namespace tessellon::shell
