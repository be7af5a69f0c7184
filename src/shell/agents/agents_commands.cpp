/*
 * Acts on the running agents: stops one or all of them, or shows one in the dock of the local
 * workbench. A stop marks the state under the lock, refreshes the agents window and leaves the
 * stopping itself to a detached task. Showing an agent sends the dock event to a workbench that
 * already fits, or notes that the event is due and reloads the workbench. An agent that is no
 * longer in `running_agents` is ignored.
 */
#include "shell/agents/agents_commands.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

#include "runtime/deadline.hpp"
#include "runtime/task.hpp"
#include "shell/navigation/agents_peer.hpp"
#include "shell/navigation/main_window.hpp"
#include "shell/navigation/navigation.hpp"
#include "shell/navigation/navigation_host.hpp"
#include "shell/navigation/navigation_url.hpp"
#include "util/log_targets.hpp"
#include "util/logging.hpp"
#include "util/semver.hpp"

namespace tessellon::shell {
namespace {

using namespace std::chrono_literals;

bool is_running(const ShellModel& model, const std::string& agent_id) {
  return std::any_of(model.running_agents.begin(), model.running_agents.end(),
                     [&](const RunningAgent& a) { return a.id == agent_id; });
}

// The context of This machine's workbench in `main`: "org:" and the organisation its path names,
// else "local". None when `main` shows anything else (or does not exist).
std::optional<std::string> local_workbench_context(Shell& shell) {
  if (workbench_window(shell) != PageKind::LocalWorkbench) return std::nullopt;
  std::string path;
  if (WindowHost* host = window_host(shell)) {
    if (auto address = host->current_address("main")) {
      if (auto url = parse_url(*address)) path = url->path;
    }
  }
  if (auto organisation = organisation_from_path(path)) return "org:" + *organisation;
  return std::string("local");
}

void send_dock_event(Shell& shell) {
  if (auto sent = eval_in_webview(shell, "main", std::string(kDockEventScript)); !sent) {
    logs::shell()->warn("could not open the agent dock: {}", sent.error());
  }
}

Task<void> open_agent_dock(ShellRef shell) {
  // Right after the load, and once more a second later for a page that was still starting.
  static constexpr std::array<std::chrono::seconds, 2> kDelays{0s, 1s};
  // The waits add up to sends at about 0 s and 1 s; the second goes out whether or not the first
  // succeeded.
  for (const auto delay : kDelays) {
    co_await sleep_for(delay);
    send_dock_event(*shell);
  }
}

}  // namespace

bool dock_event_allowed(const std::optional<std::string>& service_version) {
  // An unknown or unreadable version counts as new enough, so only a version known to be too old
  // holds the event back.
  if (!service_version) return true;
  auto version = util::parse_semver(*service_version);
  if (!version) return true;
  // A development build of the service reports exactly 0.0.0 and has the event.
  if (*version == util::Version{}) return true;
  // Parsed once, on first use. The result is dereferenced unchecked, so the constant must stay a
  // valid version.
  static const util::Version minimum = *util::parse_semver(kDockEventMinServiceVersion);
  return util::compare(*version, minimum) != std::weak_ordering::less;
}

void open_agent_dock_task(const ShellRef& shell) {
  ShellRef owner = shell;
  spawn_detached(shell->app.executor, open_agent_dock(std::move(owner)));
}

void stop_agent(const ShellRef& shell, const std::string& agent_id) {
  {
    auto model = lock_shell_state(*shell);
    if (model->stopping_all || !is_running(*model, agent_id)) return;
    // Set before the task is spawned, so the refreshed window already shows the agent as stopping.
    model->agent_states[agent_id] = AgentState::Stopping;
    model->last_stop_at = std::chrono::steady_clock::now();
  }
  refresh_agents_window(*shell);
  shell->hold_notifier.notify_one();
  spawn_detached(shell->app.executor, stop_agent_task(shell, agent_id));
}

void stop_all_agents(const ShellRef& shell) {
  bool stopping = false;
  {
    auto model = lock_shell_state(*shell);
    if (model->stopping_all || !model->agents_hold || model->running_agents.empty()) return;
    // Stopping all takes two calls: the first only sets `confirming_all`, the second starts the
    // stop. Once `stopping_all` is set, further calls return above.
    if (!model->confirming_all) {
      model->confirming_all = true;
    } else {
      stopping = true;
      model->stopping_all = true;
      model->confirming_all = false;
      model->agents_error.reset();
      model->unstopped_agent_ids.clear();
      model->last_stop_at = std::chrono::steady_clock::now();
      // Cleared first, so states of agents that are no longer running don't linger beside the new
      // ones.
      model->agent_states.clear();
      for (const RunningAgent& agent : model->running_agents) {
        model->agent_states[agent.id] = AgentState::Stopping;
      }
    }
  }
  refresh_agents_window(*shell);
  if (stopping) spawn_detached(shell->app.executor, stop_all_agents_task(shell));
}

void show_agent_dock(const ShellRef& shell, const std::string& agent_id) {
  std::optional<RunningAgent> agent;
  {
    auto model = lock_shell_state(*shell);
    auto it = std::find_if(model->running_agents.begin(), model->running_agents.end(),
                           [&](const RunningAgent& a) { return a.id == agent_id; });
    // Copied out under the lock, since the list may change once it is released.
    if (it != model->running_agents.end()) agent = *it;
  }
  if (!agent) return;
  close_agents_window(*shell);

  const bool send = dock_event_allowed(lock_shell_state(*shell)->service_running_version);
  if (!send) {
    logs::shell()->info("the local service predates the agent dock's event: showing its workbench");
  }

  const std::optional<std::string> shown = local_workbench_context(*shell);
  bool in_place = false;
  std::optional<std::string> route;
  if (agent->context) {
    // An agent with the context "org:abc" needs the workbench of abc; if `main` shows "local", it
    // has to be reloaded.
    in_place = shown && *shown == *agent->context;
    std::optional<std::string> organisation;
    // Skips the four characters of "org:", so "org:abc" gives abc. Another context leaves the
    // organisation empty.
    if (agent->context->starts_with("org:")) organisation = agent->context->substr(4);
    route = workbench_path(organisation);
  } else {
    // An agent without a context fits whichever local workbench is shown, so only a missing one
    // leads to a reload.
    in_place = shown.has_value();
  }

  if (in_place) {
    bring_main_forward(*shell);
    if (send) send_dock_event(*shell);
    return;
  }
  // Stored before the reload is started. When the event isn't allowed this writes false, which
  // also drops a request left from an earlier call.
  lock_shell_state(*shell)->agent_dock_pending = send;
  reload_workbench_task(shell, std::move(route));
}

}  // namespace tessellon::shell
