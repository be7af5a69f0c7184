#pragma once
// The agents hold: one live hold (Restart or Finish) that keeps an update from ending the agents
// the local service runs. These functions move it on from the tool's answers; the polling loop
// (hold_loop.cpp) calls them, and so do the agents window's stop tasks. The decisions themselves
// are in hold_machine.hpp. Every line logs under tessellon_desktop_lib::shell::agents_hold.

#include <memory>
#include <optional>
#include <utility>

#include "cli/agents_replies.hpp"
#include "runtime/task.hpp"
#include "shell/agents/hold_machine.hpp"
#include "shell/core/shell.hpp"
#include "util/logging.hpp"

namespace tessellon::shell {

std::shared_ptr<spdlog::logger> hold_log();

// Starts the loop once; wakes it when it runs.
void ensure_agents_hold_loop(const ShellRef& shell);
// The polling task; ends at the first pass that finds no live hold.
Task<void> agents_hold_loop(ShellRef shell);

// Keeps an answer in the model (under "shell state"): the agents, the terminals, the states
// and stop list pruned to the agents still running, and the service's version.
void store_running_agents(ShellModel& model, const cli::DesktopAgents& agents);

// Judges a poll's answer, stores it and acts on a finished hold.
HoldProgress check_hold_progress(const ShellRef& shell, const AgentsHold& hold,
                                 const cli::DesktopAgents& agents);

namespace detail {
Task<void> advance_agents_hold(ShellRef shell, AgentsHold hold, cli::DesktopAgents agents);
}
// `check_hold_progress`, then, for a service that is behind with no agent left, one attempt to
// replace it (at most three, 30 s apart) or the lapse of the hold.
inline Task<void> advance_agents_hold(ShellRef shell, AgentsHold hold, cli::DesktopAgents agents) {
  return detail::advance_agents_hold(std::move(shell), std::move(hold), std::move(agents));
}

// One attempt to let the newest installed tool take over the local service.
Task<void> replace_local_service(ShellRef shell);

// Shows the live hold's notice unless another notice owns the window or it already shows.
void refresh_agents_notice(const ShellRef& shell);

// Clears the live hold when it is `hold`; true when the current notice is that kind of hold's.
bool clear_agents_hold(Shell& shell, const AgentsHold& hold);
// Drops the hold: closes the agents window and, when the notice was the hold's, lets the update
// notice take its place.
void end_agents_hold(const ShellRef& shell, const AgentsHold& hold);

}  // namespace tessellon::shell
