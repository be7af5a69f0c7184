#pragma once
// The agents room's share of the app: the agents window's host and the hold's periods. Setup
// sets it once the windows exist; without one (tests of other rooms) no window opens and the
// hold keeps its usual periods.

#include <memory>

#include "shell/agents/agents_window_host.hpp"
#include "shell/agents/hold_timing.hpp"
#include "shell/core/shell.hpp"

namespace tessellon::shell {

struct AgentsDesk {
  std::shared_ptr<AgentsWindowHost> host;  // may be null: no windows
  HoldTiming timing;
};

inline AgentsWindowHost* agents_window_host(Shell& shell) {
  const auto* desk = shell.agents_desk.get();
  return desk && *desk ? (*desk)->host.get() : nullptr;
}

inline HoldTiming hold_timing(Shell& shell) {
  const auto* desk = shell.agents_desk.get();
  return desk && *desk ? (*desk)->timing : HoldTiming{};
}

}  // namespace tessellon::shell
