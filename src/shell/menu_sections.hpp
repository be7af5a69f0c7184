#pragma once
// Keeping the menu bar's changing parts in step with the shell: the account section, the
// "Connection" submenu, the command-line item and "Restart to Update". The shell decides what
// each holds; the change itself is handed to the main thread, and only when the menu exists.

#include <vector>

#include "runtime/asio.hpp"
#include "shell/account_types.hpp"
#include "shell/shell.hpp"

namespace tessellon::shell {

// Rebuilds the account section from the model's organisations (rebuild_account_menu calls it).
// Like every section rebuild, it reads the state when it runs on the main thread, so rebuilds
// that reach the menu out of order still leave it showing the latest state.
void show_account_section(const ShellRef& shell);

// Rebuilds the "Connection" submenu from the saved connections and the active one; this is the
// menu half of publish_connections, and all a connection chosen before boot does.
void refresh_connection_menu(const ShellRef& shell);

// Asks the tool whether its command is installed on the PATH and relabels the command-line
// item: Uninstall when a managed copy is on the PATH, else Install; disabled when the answer is
// unknown (a development override of the tool, no tool yet, a failed `self status`).
Task<void> refresh_cli_menu_item(ShellRef shell);

// Places "Restart to Update" once, when the menu exists; for the update download.
void add_restart_item(const ShellRef& shell);

}  // namespace tessellon::shell
