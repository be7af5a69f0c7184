/*
 * Does the last work of the process on the thread that delivers the exit event. on_run_event ends
 * the current context, records the closing usage events, then blocks on one task that stops the
 * local service and hands over the queued events, and installs a waiting update last. The blocking
 * steps go through block_on, which finds the io_context behind the shell's executor and waits
 * there. The order matters: events must be recorded before the hand-over that sends them, and a
 * failed install therefore needs a hand-over of its own.
 */
#include "shell/exit/exit_work.hpp"

#include <functional>
#include <memory>
#include <utility>

#include "cli/verbs.hpp"
#include "shell/boot/tool_locator.hpp"
#include "shell/connections/saved_connections.hpp"
#include "shell/core/updater_error_code.hpp"
#include "shell/exit/exit_flush.hpp"
#include "shell/navigation/updates_peer.hpp"
#include "telemetry/track_sender.hpp"
#include "telemetry/usage_tracker.hpp"
#include "util/log_targets.hpp"
#include "util/logging.hpp"

namespace tessellon::shell {
namespace {

using namespace asio::experimental::awaitable_operators;

// The runtime the shell's tasks run on; the exit work blocks the main thread on it.
asio::io_context* runtime_of(const Executor& ex) {
  using Plain = asio::io_context::executor_type;
  // `target` gives a pointer only when the executor holds exactly that type, so the plain executor
  // and the strand around it are tried in turn. An executor wrapped in another way ends at the
  // null below, and block_on then drops the exit work with a warning.
  if (const auto* plain = ex.target<Plain>()) return &plain->context();
  if (const auto* strand = ex.target<asio::strand<Plain>>()) {
    return &strand->get_inner_executor().context();
  }
  return nullptr;
}

// Runs `work` on the shell's runtime and waits for it. A runtime that is already gone drops it.
void block_on(Shell& shell, Task<void> work) {
  asio::io_context* runtime = runtime_of(shell.app.executor);
  if (runtime == nullptr) {
    logs::shell()->warn("the exit work found no runtime to run on");
    return;
  }
  if (flush_usage_at_exit(*runtime, std::move(work))) {
    logs::shell()->info("the runtime stopped before the exit work was done");
  }
}

// The arguments are taken by value so that the coroutine frame owns them while the caller's locals
// come and go. Without a tracker it ends at once, and stop_and_flush then waits for the service
// stop alone.
Task<void> flush_part(std::shared_ptr<telemetry::UsageTracker> usage,
                      std::function<std::optional<cli::CliTool>()> find_fallback) {
  if (!usage) co_return;
  co_await telemetry::flush_usage_events(std::move(usage), std::move(find_fallback));
}

Task<void> stop_part(std::optional<cli::CliTool> tool) {
  if (!tool) co_return;
  co_await stop_local_service_at_exit(std::move(*tool));
}

// `&&` from asio's awaitable operators starts both halves and resumes when both are done, so the
// wait is the longer of the two and not their sum: a stop of 10 s beside a hand-over of 2 s takes
// about 10 s, not 12.
Task<void> stop_and_flush(std::optional<cli::CliTool> tool,
                          std::shared_ptr<telemetry::UsageTracker> usage,
                          std::function<std::optional<cli::CliTool>()> find_fallback) {
  // Both halves end on their own limits; neither fails, so neither cuts the other short.
  co_await (stop_part(std::move(tool)) && flush_part(std::move(usage), std::move(find_fallback)));
}

// Wraps the search in a function, so the environment, the resources and the managed install are
// looked at only if the hand-over calls it. The lambda holds its own ShellRef because it outlives
// this call.
std::function<std::optional<cli::CliTool>()> fallback_finder(const ShellRef& shell) {
  return [shell] { return quit_fallback_tool(*shell); };
}

void install_downloaded_update_at_exit(const ShellRef& shell, const DownloadedUpdate& update) {
  logs::shell()->info("installing Tessellon {} on quit", update.update.version);
  auto installed = install_downloaded_update(*shell, update);
  if (installed) return;  // the next start records "update.installed"
  logs::shell()->error("could not install the update: {}", installed.error().message);
  // The main hand-over is already over by now, so this event would stay in the queue without the
  // second flush below.
  record_usage(*shell, telemetry::UpdateFailed{shell->app.package_version, update.update.version,
                                               updater_error_code(installed.error())});
  flush_usage_at_exit(shell);
}

}  // namespace

Task<void> stop_local_service_at_exit_impl(cli::CliTool tool) {
  auto stopped = co_await cli::daemon_stop(std::move(tool));
  if (!stopped)
    logs::shell()->warn("could not stop the local service: {}",
                        cli::cli_error_text(stopped.error()));
}

void stop_service_and_flush(const ShellRef& shell, std::optional<cli::CliTool> tool) {
  auto usage = shell->usage;
  auto find_fallback = fallback_finder(shell);
  block_on(*shell, stop_and_flush(std::move(tool), std::move(usage), std::move(find_fallback)));
}

void flush_usage_at_exit(const ShellRef& shell) {
  auto usage = shell->usage;
  auto find_fallback = fallback_finder(shell);
  block_on(*shell, flush_part(std::move(usage), std::move(find_fallback)));
}

void save_unsaved_settings(Shell& shell) {
  if (!shell.settings_file->has_unsaved()) return;
  // The lambda confines the settings lock to taking the snapshot; the slow disk write below runs
  // without it.
  const SettingsSnapshot snapshot = [&] {
    auto live = shell.settings.lock();
    return shell.settings_file->snapshot(*live);
  }();
  if (auto saved = shell.settings_file->save(snapshot); !saved) {
    logs::shell()->error("could not save {}: {}", shell.settings_path.string(),
                         saved.error().message());
  }
}

std::optional<cli::CliTool> quit_fallback_tool(Shell& shell) {
  telemetry::FallbackCandidates candidates;
  candidates.env_override = tool_from_env_override();
  if (auto resources = app_resource_dir()) {
    if (auto seed = read_seed_manifest(*resources)) candidates.seed_program = seed->program;
  }
  candidates.managed_program = managed_tool_path();
  candidates.login_path = login_path(shell);
  return telemetry::pick_fallback_tool(candidates);
}

void on_run_event(const ShellRef& shell, RunEvent event) {
  // These cases return before the flag is touched, so they don't use up the single run. With
  // ExitRequested followed by Exit, the first does the work and the second finds the flag set.
  if (!shell || event == RunEvent::Other) return;
  if (shell->quit_handled.exchange(true)) return;

  // Whatever still works for the current context (a connect attempt) sees the epoch change and
  // stops; the connection's tunnel ends when the taken record is dropped, outside the lock.
  std::optional<RemoteConnection> connection;
  {
    // The epoch, the connecting flag and the connection record change under one lock, so a task
    // that takes the lock sees either the old context or the ended one, not a mix.
    auto model = lock_shell_state(*shell);
    const std::uint64_t epoch = ++model->epoch;
    shell->context_epoch.send_replace(epoch);
    model->connecting = false;
    connection = std::exchange(model->remote_connection, std::nullopt);
  }
  connection.reset();
  // The connection checks end too, those waiting for a slot as well: nothing would wake them.
  end_connection_checks(*shell);

  // Read once, so that the recorded quit event and the actual stop below agree.
  const bool stop_service = settings_snapshot(*shell).stop_service_on_quit;

  const bool links_wait = !lock_shell_state(*shell)->link_queue.empty();
  if (shell->usage) {
    const auto trigger =
        links_wait ? telemetry::LaunchTrigger::DeepLink : telemetry::LaunchTrigger::User;
    // A launch event not taken so far is recorded here, ahead of AppQuit; links still in the queue
    // make the trigger DeepLink.
    if (auto launched = shell->usage->take_launch_event(trigger, false)) {
      record_usage(*shell, *launched);
    }
    const telemetry::UsageTotals totals = shell->usage->usage_totals();
    record_usage(*shell, telemetry::AppQuit{totals.running, totals.focused, stop_service});
  }

  std::optional<cli::CliTool> tool;
  if (stop_service) {
    if (auto located = cli_tool(*shell)) {
      logs::shell()->info("stopping the local service, as set in Settings");
      tool = std::move(*located);
    }
  }
  stop_service_and_flush(shell, std::move(tool));

  // Taking the update out of the model means it is installed at most once, and the lock is
  // released at the end of this statement, before the install starts.
  auto update = std::exchange(lock_shell_state(*shell)->downloaded_update, std::nullopt);
  if (update) install_downloaded_update_at_exit(shell, *update);
}

}  // namespace tessellon::shell
