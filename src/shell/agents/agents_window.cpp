// The agents window and the stop tasks as far as this build has them: nothing can confirm a
// stop yet, so a stop that was asked for ends as failed.

#include "shell/core/page_state.hpp"
#include "shell/navigation/agents_peer.hpp"

namespace tessellon::shell {

void open_agents_window(const ShellRef&) {}

void refresh_agents_window(Shell& shell) {
  emit_page_state(shell, "agents");
}

void close_agents_window(Shell& shell) {
  auto model = lock_shell_state(shell);
  model->agents_window_hold.reset();
  model->agent_states.clear();
  model->agents_error.reset();
  model->unstopped_agent_ids.clear();
  model->stopping_all = false;
  model->confirming_all = false;
}

Task<void> stop_agent_task(ShellRef shell, std::string agent_id) {
  // Nothing can confirm the stop, so the agent is marked failed.
  {
    auto model = lock_shell_state(*shell);
    auto it = model->agent_states.find(agent_id);
    if (it != model->agent_states.end() && it->second == AgentState::Stopping) {
      it->second = AgentState::Failed;
    }
  }
  refresh_agents_window(*shell);
  co_return;
}

Task<void> stop_all_agents_task(ShellRef shell) {
  {
    auto model = lock_shell_state(*shell);
    for (auto& [id, state] : model->agent_states) {
      if (state != AgentState::Stopping) continue;
      state = AgentState::Failed;
      model->unstopped_agent_ids.push_back(id);
    }
    model->stopping_all = false;
  }
  refresh_agents_window(*shell);
  co_return;
}

}  // namespace tessellon::shell
