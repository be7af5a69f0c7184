#pragma once
// What boot calls in the inbox alerts (inbox/).

#include "runtime/task.hpp"
#include "shell/core/shell.hpp"

namespace tessellon::shell {

// Desktop presence and inbox alerts.

bool app_is_in_front(Shell& shell);
Task<void> run_inbox_alerts(ShellRef shell);

}  // namespace tessellon::shell
