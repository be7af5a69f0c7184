#pragma once
// The agents window's commands and the agent dock of This machine's workbench page: stopping one
// agent, the two-click stop of all of them, and showing an agent in its workbench.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/shell.hpp"

namespace tessellon::shell {

// The lowest local-service version whose workbench page handles the agent dock's event.
inline constexpr std::string_view kDockEventMinServiceVersion = "1.1.5";
// Evaluated in `main`'s page to open its agent dock.
inline constexpr std::string_view kDockEventScript =
    "window.dispatchEvent(new CustomEvent('tessellon:open-agent-dock'))";

// Marks a running agent stopping and starts its stop; nothing while a stop-all runs or when no
// running agent has exactly this id.
void stop_agent(const ShellRef& shell, const std::string& agent_id);
// The first click asks for confirmation, the second stops every running agent.
void stop_all_agents(const ShellRef& shell);
// The agents window's "show": closes the window and shows the agent's workbench in `main`,
// opening its agent dock when the local service's page knows the event.
void show_agent_dock(const ShellRef& shell, const std::string& agent_id);

// Whether the workbench page served by a local service of this version handles the dock event:
// only a readable version other than exactly 0.0.0 that is lower than 1.1.5 says no.
bool dock_event_allowed(const std::optional<std::string>& service_version);

}  // namespace tessellon::shell
