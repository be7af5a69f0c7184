#pragma once
// What the rooms below the agents call in them: the agents hold, the agents window, the stop
// tasks and the agent dock of the workbench page (agents/).

#include <optional>
#include <string>
#include <utility>

#include "cli/agents_replies.hpp"
#include "runtime/task.hpp"
#include "shell/core/agents_types.hpp"
#include "shell/core/shell.hpp"

namespace tessellon::shell {

// The agents hold.

// The agents the local service runs, or none when the tool is missing or fails (logged).
Task<std::optional<cli::DesktopAgents>> list_running_agents(ShellRef shell);
// Makes `hold` the live hold with the agents of `agents`: a Restart hold opens the agents
// window, a Finish hold shows its notice; the polling loop runs until the hold ends.
void start_agents_hold(const ShellRef& shell, AgentsHold hold, cli::DesktopAgents agents);

namespace detail {
Task<void> check_agents_at_boot(ShellRef shell, std::string running_version,
                                std::string version);
}
// Boot's check when the local service runs an older version than the tool (`version`): running
// agents keep it there under a Finish hold; otherwise the pending "updated" note shows.
inline Task<void> check_agents_at_boot(ShellRef shell, std::string running_version,
                                       std::string version) {
  return detail::check_agents_at_boot(std::move(shell), std::move(running_version),
                                      std::move(version));
}

// The agents window.

void open_agents_window(const ShellRef& shell);
// Sends the agents window its page state again (nobody receives it when it is closed).
void refresh_agents_window(Shell& shell);
// Forgets the window's hold, the per-agent states, the error line, the stop list and the
// stop-all flags, and closes the window. The live hold stays.
void close_agents_window(Shell& shell);
namespace detail {
Task<void> stop_agent_task(ShellRef shell, std::string agent_id);
}
// Asks the tool to stop one agent; its row turns failed when the tool does not confirm.
inline Task<void> stop_agent_task(ShellRef shell, std::string agent_id) {
  return detail::stop_agent_task(std::move(shell), std::move(agent_id));
}
// Stops every agent, waits for them to end, then restarts into the update or lets the local
// service catch up; gives up with the window's error line when agents still run.
Task<void> stop_all_agents_task(ShellRef shell);

// Spawns the task that opens the agent dock in the workbench page of `main`: the dock event
// right away and again a second later.
void open_agent_dock_task(const ShellRef& shell);

}  // namespace tessellon::shell
