#pragma once
// What boot does last about agents: when the local service still runs an older version than the
// installed tool, agents may be keeping it there, so boot starts the agents check; otherwise it
// shows the "Tessellon updated" note that setup put aside for after boot.

#include <optional>
#include <string>
#include <string_view>

#include "runtime/task.hpp"
#include "shell/core/shell.hpp"

namespace tessellon::shell {

// True only when both read as semantic versions and `a` comes before `b`.
bool version_is_older(std::string_view a, std::string_view b);

// The versions boot compares: the service's running version and the tool's version of the last
// hello; the check starts only when both are known and the service's is older.
bool agents_check_due(const std::optional<std::string>& running_version,
                      const std::optional<std::string>& tool_version);

// The agents check at boot; `running_version` is what the service runs, `version` the tool's.
Task<void> check_agents_at_boot_impl(ShellRef shell, std::string running_version,
                                     std::string version);
inline Task<void> check_agents_at_boot(ShellRef shell, std::string running_version,
                                       std::string version) {
  return check_agents_at_boot_impl(std::move(shell), std::move(running_version),
                                   std::move(version));
}

// Takes the "updated" note setup put aside and shows it for the running app's version.
void show_pending_updated_notice(const ShellRef& shell);

}  // namespace tessellon::shell
