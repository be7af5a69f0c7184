#pragma once
// Keeping the menu bar's changing parts in step with the shell: the account section, the
// "Connection" submenu, the command-line item and "Restart to Update". The shell decides what
// each holds; the change itself is handed to the main thread, and only when the menu exists.

#include <vector>

#include "runtime/asio.hpp"
#include "shell/accounts/menu_peer.hpp"
#include "shell/core/account_types.hpp"
#include "shell/core/shell.hpp"

namespace tessellon::shell {

// Asks the tool whether its command is installed on the PATH and relabels the command-line
// item: Uninstall when a managed copy is on the PATH, else Install; disabled when the answer is
// unknown (a development override of the tool, no tool yet, a failed `self status`).
Task<void> refresh_cli_menu_item(ShellRef shell);

}  // namespace tessellon::shell
