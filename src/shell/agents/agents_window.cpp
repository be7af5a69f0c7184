// The agents window: opened for a Restart hold at once and for a Finish hold when the user
// reviews its agents; as tall as its rows need, centred over `main`.

#include "shell/agents/agents_desk.hpp"
#include "shell/agents/agents_hold.hpp"
#include "shell/agents/agents_window_rules.hpp"
#include "shell/core/page_state.hpp"
#include "shell/navigation/agents_peer.hpp"
#include "shell/notice/notice.hpp"

namespace tessellon::shell {
namespace {

double window_height(const ShellModel& model) {
  const std::size_t groups = group_agents_by_space(model.running_agents, model.agent_states).size();
  return agents_window_height(model.running_agents.size(), groups, model.open_terminals);
}

// On the main thread.
void build_window(AgentsWindowHost& host, double height) {
  if (!host.main_exists()) return;
  std::optional<WindowRect> at;
  if (auto main = host.main_rect()) at = agents_window_rect(*main, height);
  if (auto made = host.create_agents_window(kAgentsWindowWidth, height, at); !made) {
    hold_log()->warn("could not open the agents window: {}", made.error());
  }
}

}  // namespace

void open_agents_window(const ShellRef& shell) {
  AgentsWindowHost* host = agents_window_host(*shell);
  const bool existed = host && host->agents_window_exists();
  double height = 0;
  {
    auto model = lock_shell_state(*shell);
    if (!model->agents_hold) return;
    if (!existed) {
      model->confirming_all = false;
      // A stop-all still running keeps its rows' states and its error line.
      if (!model->stopping_all) {
        model->agent_states.clear();
        model->agents_error.reset();
        model->unstopped_agent_ids.clear();
        model->last_stop_at.reset();
      }
    }
    model->agents_window_opened = true;
    model->agents_window_hold = model->agents_hold;
    height = window_height(*model);
  }
  if (const auto* desk = shell->notice_desk.get(); desk && *desk) {
    (*desk)->show_agents_notice(shell);
  }
  if (existed) {
    host->post([shell, host] { host->focus_agents_window(); });
    refresh_agents_window(*shell);
  } else if (host) {
    // `shell` keeps the desk, and so the host, alive until the work has run.
    host->post([shell, host, height] { build_window(*host, height); });
  }
  ensure_agents_hold_loop(shell);
}

void refresh_agents_window(Shell& shell) {
  AgentsWindowHost* host = agents_window_host(shell);
  if (host && !host->agents_window_exists()) return;
  emit_page_state(shell, "agents");
}

void close_agents_window(Shell& shell) {
  {
    auto model = lock_shell_state(shell);
    model->agents_window_hold.reset();
    model->agent_states.clear();
    model->stopping_all = false;
    model->agents_error.reset();
    model->unstopped_agent_ids.clear();
    model->confirming_all = false;
    model->last_stop_at.reset();
  }
  AgentsWindowHost* host = agents_window_host(shell);
  if (!host) return;
  auto keep = shell.shared_from_this();
  host->post([keep, host] {
    if (host->agents_window_exists()) host->close_agents_window();
  });
}

}  // namespace tessellon::shell
