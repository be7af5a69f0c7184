/*
 * Builds the shared `Shell` object and gives short accessors to its locked parts. The accessors
 * return copies, so callers hold no lock once they have their answer and do not see later changes.
 * The context epoch is the one value changed here, kept both in the model and in a watch channel.
 */
#include "shell/core/shell.hpp"

#include <stdexcept>

namespace tessellon::shell {

namespace {

// Fills the model before the constructor puts it behind its lock, so no locking is needed here.
ShellModel start_model(std::optional<std::string> updated_notice_pending) {
  ShellModel model;
  // Nothing has been checked; setup says whether this build can update itself at all.
  model.update_status = update_status::NotConfigured{};
  model.updated_notice_pending = std::move(updated_notice_pending);
  return model;
}

Navigation start_navigation(std::vector<std::string> shell_origins) {
  Navigation nav;
  nav.allowed_origins = std::move(shell_origins);
  return nav;
}

// Throws while `settings_file` is being initialised, before the next member, `settings_path`,
// dereferences it.
std::unique_ptr<SettingsFile> required(std::unique_ptr<SettingsFile> file) {
  if (!file) throw std::invalid_argument("Shell needs its settings file");
  return file;
}

}  // namespace

// Members are initialised in the order the class declares them, so `settings_file` must stay
// declared ahead of `settings_path`.
Shell::Shell(ShellInit init)
    : app(std::move(init.app)),
      settings_file(required(std::move(init.settings_file))),
      settings_path(settings_file->path()),
      usage(std::move(init.usage)),
      model("shell state", start_model(std::move(init.updated_notice_pending))),
      nav("nav", start_navigation(std::move(init.shell_origins))),
      settings("settings", std::move(init.settings)) {}

Settings settings_snapshot(Shell& shell) {
  return shell.settings.with([](const Settings& s) { return s; });
}

std::expected<cli::CliTool, std::string> cli_tool(Shell& shell) {
  auto tool = shell.cli.read();
  if (!*tool) return std::unexpected(std::string(kToolNotReady));
  // The first star goes through the read guard, the second through the optional; the tool is
  // copied before the guard is released.
  return **tool;
}

std::optional<std::string> login_path(Shell& shell) {
  return *shell.path_env.read();
}

std::uint64_t bump_context_epoch(Shell& shell) {
  auto model = lock_shell_state(shell);
  const std::uint64_t epoch = ++model->epoch;
  // Sent under the lock, so that watchers never see the epochs out of order.
  shell.context_epoch.send_replace(epoch);
  return epoch;
}

void record_usage(Shell& shell, const telemetry::UsageEventKind& event) {
  // `usage` is a const member set at construction, so testing it needs no lock.
  if (shell.usage) shell.usage->record_usage_event(event);
}

}  // namespace tessellon::shell
