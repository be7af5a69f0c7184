#pragma once
// What boot does last about agents: when the local service still runs an older version than the
// installed tool, agents may be keeping it there, so boot starts the agents check (agents/);
// otherwise it shows the "Tessellon updated" note that setup put aside for after boot.

#include <optional>
#include <string>
#include <string_view>

#include "shell/core/shell.hpp"

namespace tessellon::shell {

// True only when both read as semantic versions, neither is exactly 0.0.0 (a development
// build, never older) and `a` comes before `b`, build metadata included.
bool version_is_older(std::string_view a, std::string_view b);

// The versions boot compares: the service's running version and the tool's version of the last
// hello; the check starts only when both are known and the service's is older.
bool agents_check_due(const std::optional<std::string>& running_version,
                      const std::optional<std::string>& tool_version);

// Takes the "updated" note setup put aside and shows it for the running app's version.
void show_pending_updated_notice(const ShellRef& shell);

}  // namespace tessellon::shell
