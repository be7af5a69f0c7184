#include "shell/menu_refresh.hpp"

namespace tessellon::shell {

// The menu bar does not exist yet: there is no label to change.
void spawn_cli_menu_refresh(const ShellRef&) {}

}  // namespace tessellon::shell
