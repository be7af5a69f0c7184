#pragma once
// What the shell keeps about agents running in the local service and the hold that keeps an
// update from replacing the service under them.

#include <optional>
#include <string>
#include <variant>

#include "cli/agents_replies.hpp"

namespace tessellon::shell {

namespace agents_hold {
// An app update waits for running agents.
struct Restart {
  std::string version;
  friend bool operator==(const Restart&, const Restart&) = default;
};
// The app is updated; the local service still runs an older version for its agents.
struct Finish {
  std::string version;
  std::string running_version;  // as recorded when the hold began
  friend bool operator==(const Finish&, const Finish&) = default;
};
}  // namespace agents_hold

using AgentsHold = std::variant<agents_hold::Restart, agents_hold::Finish>;

// An agent's state in the agents window; a running agent has no entry.
enum class AgentState { Stopping, Failed };

// One entry of the tool's running-agents answer.
using RunningAgent = cli::RunningAgent;

}  // namespace tessellon::shell
