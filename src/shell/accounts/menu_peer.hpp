#pragma once
// What the rooms below the menu call in it: the sections of the menu bar that follow the shell's
// state (menu/menu_sections.cpp).

#include "shell/core/shell.hpp"

namespace tessellon::shell {

// Rebuilds the account section from the model's organisations (rebuild_account_menu calls it).
// Like every section rebuild, it reads the state when it runs on the main thread, so rebuilds
// that reach the menu out of order still leave it showing the latest state.
void show_account_section(const ShellRef& shell);

// Rebuilds the "Connection" submenu from the saved connections and the active one; this is the
// menu half of publish_connections, and all a connection chosen before boot does.
void refresh_connection_menu(const ShellRef& shell);

// Places "Restart to Update" once, when the menu exists; for the update download.
void add_restart_item(const ShellRef& shell);

// Spawns the task that asks the tool whether its command is installed on the PATH and relabels
// the menu's command-line item to match. Returns at once.
void spawn_cli_menu_refresh(const ShellRef& shell);

}  // namespace tessellon::shell
