#pragma once
// The update block that every page with update controls shows, read from the shared state.

#include <string>

#include "shell/core/shell.hpp"
#include "shell/core/update_types.hpp"
#include "shell/core/view.hpp"

namespace tessellon::shell {

UpdateStatus update_status_snapshot(Shell& shell);
// What a finished check logs after its name: the status it ended with, or that the quit cut it
// short (its status then says nothing of the feed).
std::string check_end_text(Shell& shell, const UpdateStatus& status);
// Takes "shell state" and, inside it, "settings": call it with neither held.
UpdatesView build_updates_view(Shell& shell);

}  // namespace tessellon::shell
