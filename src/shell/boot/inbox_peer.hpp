#pragma once
// What boot calls in the inbox alerts (inbox/).

#include "runtime/task.hpp"
#include "shell/core/shell.hpp"

namespace tessellon::shell {

// Listens to the tool's inbox events for as long as the app runs and raises a desktop
// notification for each new entry of the kinds that call for one.
Task<void> run_inbox_alerts(ShellRef shell);

}  // namespace tessellon::shell
