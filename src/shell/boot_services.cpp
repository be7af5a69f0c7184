// Boot, the local service, updates and the agents hold as far as the shell core needs them now.
// The tasks here give the least answers their contracts allow; the features that own them
// replace these bodies.

#include "shell/boot_services.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "cli/login_path.hpp"
#include "shell/page_state.hpp"
#include "util/json_reader.hpp"
#include "util/logging.hpp"
#include "util/semver.hpp"

namespace tessellon::shell {

namespace fs = std::filesystem;

namespace {

constexpr auto kUpdateCheckPeriod = std::chrono::seconds(900);

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream in{std::string(text)};
  for (std::string word; in >> word;) out.push_back(std::move(word));
  return out;
}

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
  const Executor ex = shell->app.executor;
  return spawn(ex, [](ShellRef shell) -> Task<void> {
    if (auto path = co_await cli::probe_login_path_from_env()) {
      *shell->path_env.write() = std::move(*path);
    }
    co_await run_boot(shell);
  }(std::move(shell)));
}

Task<void> run_boot(ShellRef shell) {
  (void)shell;
  logging::get("tessellon_desktop_lib::shell::boot")
      ->warn("boot is not part of this build; the tool stays unlocated");
  co_return;
}

std::optional<cli::CliTool> tool_from_env_override() {
  const auto value = env_text("TESSELLON_DESKTOP_CLI");
  if (!value) return std::nullopt;
  auto parts = words(*value);
  if (parts.empty()) return std::nullopt;
  cli::CliTool tool;
  tool.program = std::move(parts.front());
  tool.args.assign(std::make_move_iterator(parts.begin() + 1),
                   std::make_move_iterator(parts.end()));
  return tool;
}

cli::CliTool tool_at_path(std::string program) {
  cli::CliTool tool;
  tool.program = std::move(program);
  return tool;
}

std::optional<SeedManifest> read_seed_manifest(const fs::path& resource_dir) {
  std::ifstream in(resource_dir / "cli" / "seed.json", std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  auto manifest = util::read_json_text(text.str(), [&](const util::Json& j) {
    util::ObjectReader r(j, "SeedManifest");
    SeedManifest m;
    r.required("version", m.version);
    m.program = resource_dir / "cli" / "tessellon";
    return r.finish(std::move(m));
  });
  if (!manifest) return std::nullopt;
  return std::move(*manifest);
}

std::optional<fs::path> tool_home_dir() {
  if (auto home = env_text("TESSELLON_HOME")) return fs::path(*home);
  auto user_home = env_text("HOME");
  if (!user_home || user_home->empty()) return std::nullopt;
  return fs::path(*user_home) / ".tessellon";
}

std::optional<fs::path> managed_tool_path() {
  auto home = tool_home_dir();
  if (!home) return std::nullopt;
  return *home / "current" / "tessellon";
}

bool compare_versions(std::string_view a, std::string_view b) {
  auto va = util::parse_semver(a);
  auto vb = util::parse_semver(b);
  return va && vb && util::compare(*va, *vb) > 0;
}

Task<std::expected<LocalServiceStarted, LocalServiceFailure>> ensure_local_service(ShellRef shell) {
  auto tool = cli_tool(*shell);
  if (!tool) co_return std::unexpected(LocalServiceFailure{tool.error(), std::nullopt});
  co_return std::unexpected(
      LocalServiceFailure{"The local service could not be started.", std::nullopt});
}

Task<bool> probe_health(std::string origin, std::chrono::milliseconds limit) {
  (void)origin;
  (void)limit;
  co_return false;
}

Task<void> check_local_service(ShellRef) {
  co_return;
}

Task<void> restart_service(ShellRef) {
  co_return;
}

UpdateStatus update_status_snapshot(Shell& shell) {
  return lock_shell_state(shell)->update_status;
}

UpdatesView build_updates_view(Shell& shell) {
  UpdatesView view;
  view.app_version = shell.app.package_version;
  auto model = lock_shell_state(shell);
  if (model->cached_hello) view.cli_version = model->cached_hello->cli.version;
  view.auto_download = shell.settings.lock()->auto_download_updates;
  view.status = view_status(model->update_status);
  view.working = model->update_working;
  return view;
}

Task<UpdateStatus> run_update_check(ShellRef shell, UpdateCheckMode mode) {
  (void)mode;
  auto permit = shell->update_check_gate.try_acquire();
  // No updater is wired in: the status stays as it is, whether or not this call got the gate.
  co_return update_status_snapshot(*shell);
}

bool update_check_due(std::optional<WallTime> last_check, WallTime now) {
  if (!last_check) return true;
  if (now < *last_check) return true;
  return now - *last_check >= kUpdateCheckPeriod;
}

void maybe_check_for_updates(const ShellRef& shell) {
  {
    auto model = lock_shell_state(*shell);
    if (model->boot_phase != BootPhase::Ready || !model->automatic_checks) return;
    if (!update_check_due(model->last_update_check, std::chrono::system_clock::now())) return;
  }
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

void show_pending_notice(const ShellRef&) {}

Task<void> download_app_update(ShellRef) {
  co_return;
}

Task<void> hold_or_restart_task(ShellRef) {
  co_return;
}

Task<void> hand_ui_preference_task(ShellRef, UiOpen) {
  co_return;
}

Task<void> download_after_enable_task(ShellRef) {
  co_return;
}

Task<void> update_app(ShellRef) {
  co_return;
}

Task<void> repair(ShellRef) {
  co_return;
}

Task<void> welcome_continue(ShellRef, bool) {
  co_return;
}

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

bool app_is_in_front(Shell&) {
  return false;
}

Task<void> run_inbox_alerts(ShellRef) {
  co_return;
}

}  // namespace tessellon::shell
