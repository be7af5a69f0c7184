#pragma once
// Refreshing the parts of the application menu whose labels depend on the tool.

#include "shell/shell.hpp"

namespace tessellon::shell {

// Spawns the task that asks the tool whether its command is installed on the PATH and relabels
// the menu's command-line item to match. Returns at once.
void spawn_cli_menu_refresh(const ShellRef& shell);

}  // namespace tessellon::shell
