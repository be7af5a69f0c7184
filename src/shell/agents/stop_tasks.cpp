// The agents window's stops: one agent, or all of them, after which the hold restarts into the
// update or lets the local service catch up.

#include <algorithm>

#include "cli/verbs.hpp"
#include "runtime/deadline.hpp"
#include "shell/agents/agents_desk.hpp"
#include "shell/agents/agents_hold.hpp"
#include "shell/navigation/agents_peer.hpp"
#include "shell/navigation/updates_peer.hpp"

namespace tessellon::shell {
namespace {

// Extra polls of a stop-all while the agents it stopped end.
constexpr int kStopAllWaits = 10;

bool contains(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// What the tool said of a stop-all; a failure counts as nothing stopped and nothing failed.
Task<cli::DesktopAgentsStop> ask_to_stop_all(Shell& shell) {
  auto tool = cli_tool(shell);
  if (!tool) {
    hold_log()->warn("could not stop the agents: {}", tool.error());
    co_return cli::DesktopAgentsStop{};
  }
  auto answer = co_await cli::stop_agents(std::move(*tool), std::nullopt);
  if (!answer) {
    hold_log()->warn("could not stop the agents: {}", cli::cli_error_text(answer.error()));
    co_return cli::DesktopAgentsStop{};
  }
  co_return std::move(*answer);
}

// The stop-all could not clear the agents: their rows and the window's error line say so.
void give_up_stop_all(const ShellRef& shell, const cli::DesktopAgentsStop& stop) {
  {
    auto model = lock_shell_state(*shell);
    model->stopping_all = false;
    model->agent_states.clear();
    std::vector<std::string> unstopped;
    std::vector<std::string> stopped_yet_running;
    for (const RunningAgent& agent : model->running_agents) {
      if (contains(stop.failed, agent.id)) {
        model->agent_states[agent.id] = AgentState::Failed;
      } else if (contains(stop.stopped, agent.id)) {
        model->agent_states[agent.id] = AgentState::Stopping;
      }
      (contains(stop.stopped, agent.id) ? stopped_yet_running : unstopped).push_back(agent.id);
    }
    model->unstopped_agent_ids = unstopped.empty() ? stopped_yet_running : unstopped;
    model->agents_error = still_running_message(model->unstopped_agent_ids.size());
  }
  refresh_agents_notice(shell);
  refresh_agents_window(*shell);
}

}  // namespace

Task<void> detail::stop_agent_task(ShellRef shell, std::string agent_id) {
  if (auto tool = cli_tool(*shell); !tool) {
    hold_log()->warn("could not stop an agent: {}", tool.error());
  } else {
    std::vector<std::string> ids{agent_id};
    auto answer = co_await cli::stop_agents(std::move(*tool), std::move(ids));
    if (!answer) {
      hold_log()->warn("could not stop an agent: {}", cli::cli_error_text(answer.error()));
    } else if (contains(answer->stopped, agent_id)) {
      // The row stays "stopping" until a poll no longer lists the agent.
      hold_log()->info("an agent was asked to stop from the agents window");
      co_return;
    }
  }
  {
    auto model = lock_shell_state(*shell);
    // An agent that ended meanwhile has no entry any more and stays without one.
    if (auto it = model->agent_states.find(agent_id); it != model->agent_states.end()) {
      it->second = AgentState::Failed;
    }
  }
  refresh_agents_window(*shell);
}

Task<void> stop_all_agents_task(ShellRef shell) {
  std::optional<AgentsHold> hold;
  {
    auto model = lock_shell_state(*shell);
    if (model->agents_hold) {
      hold = model->agents_hold;
    } else {
      model->stopping_all = false;
    }
  }
  if (!hold) {
    refresh_agents_window(*shell);
    co_return;
  }
  const cli::DesktopAgentsStop stop = co_await ask_to_stop_all(*shell);
  hold_log()->info("stop all: {} stops taken, {} not", stop.stopped.size(), stop.failed.size());

  const auto gap = hold_timing(*shell).stop_all_gap;
  bool none_left = false;
  for (int waits = 0;; ++waits) {
    std::optional<cli::DesktopAgents> listed = co_await list_running_agents(shell);
    if (!listed) break;
    store_running_agents(*lock_shell_state(*shell), *listed);
    refresh_agents_window(*shell);
    if (listed->running.empty()) {
      none_left = true;
      break;
    }
    const bool all_stopping =
        std::all_of(listed->running.begin(), listed->running.end(),
                    [&](const cli::RunningAgent& a) { return contains(stop.stopped, a.id); });
    if (!all_stopping || waits >= kStopAllWaits) break;
    co_await sleep_for(gap);
  }
  if (!none_left) {
    give_up_stop_all(shell, stop);
    co_return;
  }

  if (const auto* restart = std::get_if<agents_hold::Restart>(&*hold)) {
    hold_log()->info("no agent runs any more: restarting into Tessellon {}", restart->version);
    clear_agents_hold(*shell, *hold);
    if (co_await install_update_and_restart(shell)) co_return;
    // The install failed: the update notice offers the restart again.
    lock_shell_state(*shell)->stopping_all = false;
    close_agents_window(*shell);
    lock_shell_state(*shell)->dismissed_update_notice.reset();
    show_update_notice(shell);
    co_return;
  }
  co_await replace_local_service(shell);
  lock_shell_state(*shell)->stopping_all = false;
  std::optional<cli::DesktopAgents> fresh = co_await list_running_agents(shell);
  if (fresh) co_await advance_agents_hold(shell, *hold, std::move(*fresh));
}

}  // namespace tessellon::shell
