#pragma once
// What the rooms below the agents call in them: the agents window, the stop tasks and the
// agent dock of the workbench page (agents/).

#include <string>

#include "runtime/task.hpp"
#include "shell/core/shell.hpp"

namespace tessellon::shell {

// The agents hold and the agents window.

void open_agents_window(const ShellRef& shell);
// Sends the agents window its page state again (nobody receives it when it is closed).
void refresh_agents_window(Shell& shell);
// Forgets the window's hold, the per-agent states, the error line, the stop list and the
// stop-all flags, and closes the window.
void close_agents_window(Shell& shell);
Task<void> stop_agent_task(ShellRef shell, std::string agent_id);
Task<void> stop_all_agents_task(ShellRef shell);

// Spawns the task that opens the agent dock in the workbench page of `main`: the dock event
// right away and again a second later.
void open_agent_dock_task(const ShellRef& shell);

}  // namespace tessellon::shell
