#pragma once
// The update block that every page with update controls shows, read from the shared state.

#include "shell/core/shell.hpp"
#include "shell/core/update_types.hpp"
#include "shell/core/view.hpp"

namespace tessellon::shell {

UpdateStatus update_status_snapshot(Shell& shell);
// Takes "shell state" and, inside it, "settings": call it with neither held.
UpdatesView build_updates_view(Shell& shell);

}  // namespace tessellon::shell
