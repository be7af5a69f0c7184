// Boot's install step and the repair page: the managed tool installed (or upgraded) from the copy
// shipped inside the app, and the page shown when it is missing or does not answer.

#include "cli/verbs.hpp"
#include "shell/boot/boot.hpp"
#include "shell/boot/boot_steps.hpp"
#include "shell/boot/tool_locator.hpp"
#include "shell/navigation/boot_peer.hpp"
#include "shell/navigation/navigation.hpp"
#include "util/log_targets.hpp"
#include "util/logging.hpp"

namespace tessellon::shell {

namespace fs = std::filesystem;
using telemetry::FirstRunStep;
using telemetry::StepResult;

// For the case with no copy to install from, so the page offers no reinstall. The error may be
// empty, as it is when repair finds no seed.
void show_repair_page(const ShellRef& shell, std::optional<std::string> error) {
  show_shell_page(*shell, view::Repair{.reason = view::Repair::Reason::Missing,
                                       .can_reinstall = false,
                                       .working = false,
                                       .error = std::move(error)});
  after_failed_boot(shell);
}

// Lets the caller choose the reason and whether to offer a reinstall. As above, the page is shown
// before the failed boot is handled.
void show_repair(const ShellRef& shell, view::Repair::Reason reason, bool can_reinstall,
                 std::string error) {
  show_shell_page(*shell, view::Repair{.reason = reason,
                                       .can_reinstall = can_reinstall,
                                       .working = false,
                                       .error = std::move(error)});
  after_failed_boot(shell);
}

void record_install_skipped_once(Shell& shell, bool first_run) {
  // The lock ends with this statement, as it must, because record_cli_install_step takes the same
  // lock to set the flag.
  if (lock_shell_state(shell)->install_step_recorded) return;
  record_cli_install_step(shell, first_run, StepResult::Skipped, std::nullopt, std::nullopt);
}

// Runs the bundled program itself and has it install from its own folder. Success carries no
// value; a changed PATH is only logged.
Task<std::expected<void, cli::CliError>> install_seed_tool(ShellRef shell, SeedManifest seed) {
  const Settings settings = settings_snapshot(*shell);
  // Has three states: empty when the user has made no choice, true for Auto and false for any
  // other choice.
  std::optional<bool> choice_auto;
  if (settings.path_setup_choice)
    choice_auto = *settings.path_setup_choice == PathSetupChoice::Auto;
  const bool skip = cli::path_setup_skipped(settings.first_run_done, choice_auto);
  logs::shell_boot()->info("installing tessellon {} from the app (path setup: {})", seed.version,
                           skip ? "skip" : "auto");
  cli::CliTool tool = with_login_path(*shell, tool_at_path(seed.program.string()));
  std::optional<fs::path> from = seed.dir;
  auto installed = co_await cli::self_install(std::move(tool), std::move(from), skip);
  if (!installed) co_return std::unexpected(std::move(installed.error()));
  if (installed->path_changed)
    logs::shell_boot()->info("PATH set up in {}", *installed->path_changed);
  co_return std::expected<void, cli::CliError>{};
}

// Empty both when the resource folder is unknown and when it holds no usable seed; repair treats
// the two alike.
std::optional<SeedManifest> find_seed() {
  auto resources = app_resource_dir();
  if (!resources) return std::nullopt;
  return read_seed_manifest(*resources);
}

void record_cli_install_step(Shell& shell, bool first_run, StepResult result,
                             std::optional<cli::ErrorCode> code, std::optional<MonoTime> started) {
  // Set for every result, failures included, so a later record_install_skipped_once adds nothing.
  lock_shell_state(shell)->install_step_recorded = true;
  record_first_run_step(shell, first_run, FirstRunStep::CliInstall, result, code, started);
  // The path step belongs to a first run whose install did not fail. After a failure, only the
  // install step is recorded.
  if (result == StepResult::Failed || !first_run) return;
  // Stays Skipped when the install was skipped. After an Ok install it becomes Ok only if path
  // setup was not skipped either.
  StepResult path_result = StepResult::Skipped;
  if (result == StepResult::Ok) {
    const Settings settings = settings_snapshot(shell);
    std::optional<bool> choice_auto;
    if (settings.path_setup_choice) {
      choice_auto = *settings.path_setup_choice == PathSetupChoice::Auto;
    }
    // The same test as in install_seed_tool, on settings read again here, so the two have to
    // change together.
    if (!cli::path_setup_skipped(settings.first_run_done, choice_auto)) {
      path_result = StepResult::Ok;
    }
  }
  record_first_run_step(shell, first_run, FirstRunStep::PathSetup, path_result, std::nullopt,
                        std::nullopt);
}

Task<void> repair(ShellRef shell) {
  // A second repair during a running one gets no permit and returns without touching the page. The
  // permit is held until this coroutine ends.
  auto permit = shell->repair_gate.try_acquire();
  if (!permit) co_return;
  const auto seed = find_seed();
  if (!seed) {
    show_repair_page(shell, std::nullopt);
    co_return;
  }
  show_shell_page(
      *shell, view::Repair{
                  .reason = view::Repair::Reason::Damaged, .can_reinstall = true, .working = true});
  // Read once before the install, so the success and failure records agree on whether this is a
  // first run.
  const bool first_run = !settings_snapshot(*shell).first_run_done;
  const MonoTime started = mono_now();
  auto installed = co_await install_seed_tool(shell, *seed);
  if (!installed) {
    record_cli_install_step(*shell, first_run, StepResult::Failed,
                            cli::cli_error_code(installed.error()), started);
    // Replaces the working page with one that carries the error and still offers a reinstall, so
    // the user can try again.
    show_repair(shell, view::Repair::Reason::Damaged, true, cli::cli_error_text(installed.error()));
    co_return;
  }
  record_cli_install_step(*shell, first_run, StepResult::Ok, std::nullopt, started);
  // Boot runs again from its start with the permit still held, so no other repair can begin before
  // it returns.
  co_await run_boot(shell);
}

}  // namespace tessellon::shell
