// Boot, the local service, updates and the agents hold as far as the shell core needs them now.
// The tasks here give the least answers their contracts allow; the features that own them
// replace these bodies.

#include "shell/boot_services.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "cli/login_path.hpp"
#include "cli/verbs.hpp"
#include "shell/page_state.hpp"
#include "util/json_reader.hpp"
#include "util/logging.hpp"
#include "util/semver.hpp"

namespace tessellon::shell {

namespace fs = std::filesystem;

namespace {

// Fifteen minutes between automatic checks.
constexpr auto kUpdateCheckPeriod = std::chrono::seconds(900);

// Maps the stored status to what the page shows. Failed and DownloadFailed both become Failed,
// told apart only by their message. The lambda has no fallback return, so a new status kind needs
// a line of its own here.
UpdatesViewStatus view_status(const UpdateStatus& status) {
  namespace in = update_status;
  namespace out = updates_view_status;
  return std::visit(
      [](const auto& s) -> UpdatesViewStatus {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, in::NotConfigured>) return out::NotConfigured{};
        if constexpr (std::is_same_v<T, in::UpToDate>) return out::UpToDate{};
        if constexpr (std::is_same_v<T, in::Available>) return out::Available{s.version};
        if constexpr (std::is_same_v<T, in::Downloading>) {
          return out::Downloading{s.version, s.percent};
        }
        if constexpr (std::is_same_v<T, in::Ready>) return out::Ready{s.version};
        if constexpr (std::is_same_v<T, in::Failed>) return out::Failed{s.message};
        if constexpr (std::is_same_v<T, in::DownloadFailed>) return out::Failed{s.message};
      },
      status);
}

}  // namespace

JoinHandle spawn_boot_task(ShellRef shell) {
  // Read before `shell` is moved into the task's argument.
  const Executor ex = shell->app.executor;
  // The lambda captures nothing and takes the shell as a parameter: parameters live in the
  // coroutine's frame, while captures would be gone with the temporary lambda.
  return spawn(ex, [](ShellRef shell) -> Task<void> {
    // Stored before boot starts, so that boot already sees the login shell's PATH. When the probe
    // gives nothing, the earlier value stays.
    if (auto path = co_await cli::probe_login_path_from_env()) {
      *shell->path_env.write() = std::move(*path);
    }
    co_await run_boot(shell);
  }(std::move(shell)));
}

// A version that cannot be read gives false on either side, so false does not mean that `b` is as
// new as `a`.
bool compare_versions(std::string_view a, std::string_view b) {
  auto va = util::parse_semver(a);
  auto vb = util::parse_semver(b);
  return va && vb && util::compare(*va, *vb) > 0;
}

// The copy is made while the lock is held, so the caller can keep it without holding anything.
UpdateStatus update_status_snapshot(Shell& shell) {
  return lock_shell_state(shell)->update_status;
}

UpdatesView build_updates_view(Shell& shell) {
  UpdatesView view;
  view.app_version = shell.app.package_version;
  auto model = lock_shell_state(shell);
  // No hello is cached until the tool has answered, and the view's tool version then keeps its
  // default.
  if (model->cached_hello) view.cli_version = model->cached_hello->cli.version;
  view.auto_download = shell.settings.lock()->auto_download_updates;
  view.status = view_status(model->update_status);
  view.working = model->update_working;
  return view;
}

Task<UpdateStatus> run_update_check(ShellRef shell, UpdateCheckMode mode) {
  (void)mode;
  // A permit that was obtained lives until the coroutine ends; meanwhile maybe_check_for_updates
  // sees the gate as taken.
  auto permit = shell->update_check_gate.try_acquire();
  // No updater is wired in: the status stays as it is, whether or not this call got the gate.
  co_return update_status_snapshot(*shell);
}

// With a last check at 12:00:00, 12:14:59 is too early and 12:15:00 is due. No earlier check at
// all also counts as due.
bool update_check_due(std::optional<WallTime> last_check, WallTime now) {
  if (!last_check) return true;
  // The clock was set back. Without this line the next check would wait until the clock had passed
  // the old time again.
  if (now < *last_check) return true;
  return now - *last_check >= kUpdateCheckPeriod;
}

void maybe_check_for_updates(const ShellRef& shell) {
  {
    auto model = lock_shell_state(*shell);
    if (model->boot_phase != BootPhase::Ready || !model->automatic_checks) return;
    // The model lock covers only these tests and is released before anything is spawned.
    if (!update_check_due(model->last_update_check, std::chrono::system_clock::now())) return;
  }
  // Only a look, which saves a useless task; the gate is really taken inside run_update_check, so
  // two callers passing here together do no harm to each other.
  if (shell->update_check_gate.is_taken()) return;
  spawn_detached(shell->app.executor, [](ShellRef shell) -> Task<void> {
    co_await run_update_check(shell, UpdateCheckMode::Automatic);
  }(shell));
}

void show_update_notice(const ShellRef&) {}

Notice make_update_notice(std::string title, std::optional<std::string> body,
                          std::optional<NoticeLink> link) {
  Notice notice;
  notice.title = std::move(title);
  notice.body = std::move(body);
  notice.link = std::move(link);
  notice.update = true;
  return notice;
}

Task<void> download_app_update(ShellRef) {
  co_return;
}

Task<void> hold_or_restart_task(ShellRef) {
  co_return;
}

// Best effort: a missing tool and a failed call both end in a warning, and the caller learns of
// neither.
Task<void> hand_ui_preference_task_impl(ShellRef shell, UiOpen value) {
  auto tool = cli_tool(*shell);
  if (!tool) {
    logging::get("tessellon_desktop_lib::shell")
        ->warn("could not hand where to open the workbench to the tool: {}", tool.error());
    co_return;
  }
  // Every value other than Desktop and Browser becomes Auto, so a new UiOpen value would be sent
  // as Auto until it is added here.
  const cli::OpenWith mode = value == UiOpen::Desktop   ? cli::OpenWith::App
                             : value == UiOpen::Browser ? cli::OpenWith::Browser
                                                        : cli::OpenWith::Auto;
  auto handed = co_await cli::desktop_open_with(std::move(*tool), mode);
  if (!handed) {
    logging::get("tessellon_desktop_lib::shell")
        ->warn("could not hand where to open the workbench to the tool: {}",
               cli::cli_error_text(handed.error()));
  }
}

Task<void> download_after_enable_task(ShellRef) {
  co_return;
}

Task<void> update_app(ShellRef) {
  co_return;
}

std::expected<void, UpdaterFailure> install_downloaded_update(Shell&, const DownloadedUpdate&) {
  // No updater is wired in, so nothing can be installed; saying so keeps the old build honest.
  return std::unexpected(
      UpdaterFailure{UpdaterFailure::Kind::Other, {}, "this build has no updater"});
}

void open_agents_window(const ShellRef&) {}

void refresh_agents_window(Shell& shell) {
  emit_page_state(shell, "agents");
}

// Everything is cleared under one lock, so no reader of the model meets agent states from the
// closed window beside flags already reset.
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
    // `find` and not `[]`, which would add an entry for an agent the window has already forgotten.
    auto it = model->agent_states.find(agent_id);
    // Only a stop still in progress may turn into a failure; other states are kept.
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
      // With one agent Stopping and another already Failed, only the first changes and joins the
      // unstopped list. A second run finds nothing Stopping and so adds no id twice.
      if (state != AgentState::Stopping) continue;
      state = AgentState::Failed;
      model->unstopped_agent_ids.push_back(id);
    }
    // Cleared even when no agent was Stopping, so the flag does not outlast the task.
    model->stopping_all = false;
  }
  refresh_agents_window(*shell);
  co_return;
}

bool app_is_in_front(Shell&) {
  return false;
}

Task<void> run_inbox_alerts(ShellRef) {
  co_return;
}

}  // namespace tessellon::shell
