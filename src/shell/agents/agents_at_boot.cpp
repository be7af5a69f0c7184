// Boot's check for agents that keep the local service on an older version than the tool.

#include "shell/agents/agents_hold.hpp"
#include "shell/boot/agents_at_boot.hpp"
#include "shell/navigation/agents_peer.hpp"

namespace tessellon::shell {

Task<void> detail::check_agents_at_boot(ShellRef shell, std::string running_version,
                                        std::string version) {
  std::optional<cli::DesktopAgents> answer = co_await list_running_agents(shell);
  if (!answer || answer->running.empty()) {
    show_pending_updated_notice(shell);
    co_return;
  }
  hold_log()->info("the local service stays on {} for {} agents; Tessellon {} is installed",
                   running_version, answer->running.size(), version);
  lock_shell_state(*shell)->updated_notice_pending.reset();
  AgentsHold hold = agents_hold::Finish{std::move(version), std::move(running_version)};
  start_agents_hold(shell, std::move(hold), std::move(*answer));
}

}  // namespace tessellon::shell
