/*
 * Takes one boot attempt from the saved settings to a page in `main`. run_boot_with_impl claims
 * the attempt through boot_phase, and prepare_tool_and_service gets a tool that answers and speaks
 * a fitting protocol; its outcome decides the rest. Ready starts the background services, then
 * runs the waiting links, shows the folder page or lands, and ends with the agents check and the
 * pending notice. The other outcomes leave the phase Failed, which lets a later call try again.
 * The shared model is locked in short blocks, and no lock is held across a co_await.
 */
#include "shell/boot/boot.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "cli/release.hpp"
#include "cli/verbs.hpp"
#include "shell/accounts/account_refresh.hpp"
#include "shell/accounts/menu_peer.hpp"
#include "shell/boot/agents_at_boot.hpp"
#include "shell/boot/boot_steps.hpp"
#include "shell/boot/first_run.hpp"
#include "shell/boot/inbox_peer.hpp"
#include "shell/boot/local_service.hpp"
#include "shell/boot/tool_locator.hpp"
#include "shell/core/page_state.hpp"
#include "shell/core/updates_view.hpp"
#include "shell/navigation/agents_peer.hpp"
#include "shell/navigation/boot_peer.hpp"
#include "shell/navigation/connections_peer.hpp"
#include "shell/navigation/link_actions.hpp"
#include "shell/navigation/navigation.hpp"
#include "shell/navigation/service_origin.hpp"
#include "shell/navigation/updates_peer.hpp"
#include "shell/notice/notice.hpp"
#include "shell/notice/settings_save_report.hpp"
#include "util/log_targets.hpp"
#include "util/logging.hpp"
#include "util/utf8.hpp"

namespace tessellon::shell {

namespace fs = std::filesystem;
using telemetry::FirstRunStep;
using telemetry::StepResult;

cli::CliTool with_login_path(Shell& shell, cli::CliTool tool) {
  // While the login path is not known, the tool keeps the path it came with.
  if (auto path = login_path(shell)) tool.path = std::move(path);
  return tool;
}

Task<std::expected<cli::DesktopHello, cli::CliError>> ask_hello(const cli::CliTool& tool) {
  // Works on a copy, so the caller keeps its tool: the same one is asked again after an upgrade
  // and then handed to adopt_and_start.
  cli::CliTool copy = tool;
  co_return co_await cli::desktop_hello(std::move(copy));
}

namespace {

// Needs at least one step, since front() of an empty vector is undefined; run_boot_with_impl
// passes two. Only the label changes, and the whole list is shown again.
void set_first_step_label(BootSteps& steps, Shell& shell, std::string_view label) {
  steps.front().label = std::string(label);
  show_shell_page(shell, view::Starting{.steps = steps});
}

// The values 1 and 2 give "[1, 2]", an empty list gives "[]".
std::string join_numbers(const std::vector<std::uint32_t>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(values[i]);
  }
  return out + "]";
}

void start_background_services(const ShellRef& shell, const BootHooks& hooks) {
  {
    // The flag is tested and set under one lock, so two attempts cannot both start the services.
    // The hooks run after the lock is released.
    auto model = lock_shell_state(*shell);
    if (model->services_started) return;
    model->services_started = true;
  }
  hooks.start_watchdog(shell);
  hooks.start_update_timer(shell);
  hooks.start_inbox_alerts(shell);
  hooks.refresh_cli_menu(shell);
  hooks.publish_connections(shell);
}

// Last of a ready boot: a local service left behind on an older version may be kept there by
// its agents; otherwise the "updated" note setup put aside can show now.
void check_agents_after_boot(const ShellRef& shell, const BootHooks& hooks) {
  std::optional<std::string> tool_version;
  std::optional<std::string> running_version;
  {
    // Both versions are copied under one lock, so they belong to the same moment, and the hook or
    // the note runs without it.
    auto model = lock_shell_state(*shell);
    if (model->cached_hello) tool_version = model->cached_hello->cli.version;
    running_version = model->service_running_version;
  }
  // True only when both versions are known, so the two dereferences below have a value.
  if (agents_check_due(running_version, tool_version)) {
    hooks.check_agents(shell, std::move(*running_version), std::move(*tool_version));
  } else {
    show_pending_updated_notice(shell);
  }
}

// The connect attempt made progress or showed a page of its own; otherwise `main` still shows
// what boot left there and boot lands on This machine instead.
bool connection_taken_over(Shell& shell) {
  auto model = lock_shell_state(shell);
  // A connection that is open or still being made counts as progress, even while `main` shows the
  // Starting page.
  if (model->remote_connection || model->connecting_id) return true;
  return model->main_space != MainSpace::ShellPage ||
         !(std::holds_alternative<view::Blank>(model->main_view) ||
           std::holds_alternative<view::Starting>(model->main_view));
}

}  // namespace

void record_first_run_step(Shell& shell, bool first_run, FirstRunStep step, StepResult result,
                           std::optional<cli::ErrorCode> code, std::optional<MonoTime> started) {
  if (!first_run) return;
  telemetry::AppFirstRunStep event{step, result, code, std::nullopt};
  // Without a start time the event goes out with no duration, as for an install that failed before
  // it began.
  if (started) {
    event.duration = std::chrono::duration_cast<telemetry::Duration>(mono_now() - *started);
  }
  record_usage(shell, event);
}

void after_failed_boot(const ShellRef& shell) {
  lock_shell_state(*shell)->last_update_check.reset();
  UpdatesView block = build_updates_view(*shell);
  // A check runs now, unless this build cannot check at all.
  block.working = !std::holds_alternative<updates_view_status::NotConfigured>(block.status);
  bool taken = false;
  {
    // A Starting page counts only once it carries an error; without one it belongs to an attempt
    // still under way. A page that already shows the same block is left alone, so nothing is
    // emitted for it.
    auto model = lock_shell_state(*shell);
    if (model->main_space == MainSpace::ShellPage) {
      if (auto* starting = std::get_if<view::Starting>(&model->main_view);
          starting && starting->error && starting->update != block) {
        starting->update = block;
        taken = true;
      } else if (auto* repair = std::get_if<view::Repair>(&model->main_view);
                 repair && repair->update != block) {
        repair->update = block;
        taken = true;
      }
    }
  }
  if (taken) emit_page_state(*shell, "main");
  // The lambda captures nothing and takes the shell as a parameter: a coroutine keeps its
  // parameters in its own frame, while captures would be gone with the lambda object at the end of
  // this statement.
  spawn_detached(shell->app.executor, [](ShellRef shell) -> Task<void> {
    const UpdateStatus status = co_await run_update_check(shell, UpdateCheckMode::Automatic);
    logging::get("tessellon_desktop_lib::shell::updates")
        ->info("app update check after a failed launch: {}", check_end_text(*shell, status));
  }(shell));
}

Task<void> land_after_boot(ShellRef shell) {
  // A copy of the settings, so the loop and its reference into the connections stay valid across
  // the co_await, whatever changes the live settings meanwhile.
  const Settings settings = settings_snapshot(*shell);
  if (settings.last_connection) {
    for (const auto& connection : settings.connections) {
      if (connection.id != *settings.last_connection) continue;
      logs::shell_boot()->info("reopening the last connection");
      std::string id = connection.id;
      co_await connect_to(shell, std::move(id), app_ask_now(*shell));
      // Whether the attempt got anywhere is read from the model, not from connect_to. After a
      // failure the break below ends the search, so only one connection is tried.
      if (connection_taken_over(*shell)) co_return;
      logs::shell_boot()->warn("could not open the last connection; landing on This machine");
      break;
    }
  }
  // Reached without a last connection, with an id that is no longer among the saved ones, or after
  // an attempt that left `main` as boot had it.
  std::string path = workbench_path(settings.last_context);
  logs::shell_boot()->info("landing on the workbench ({})",
                           path == "/" ? "This machine" : "an organisation");
  co_await load_workbench(shell, std::move(path), app_ask_now(*shell));
}

// PageShown means that a page is already up and the attempt ends there; Failed leaves the error to
// run_boot_with_impl, which draws it on the Starting page. Ready can come only from
// adopt_and_start at the end. `steps` is a reference into the caller's frame, so the caller has to
// await this task while the vector lives.
Task<BootOutcome> prepare_tool_and_service(ShellRef shell, BootSteps& steps) {
  const Settings settings = settings_snapshot(*shell);
  const bool first_run = !settings.first_run_done;
  // A first run without a PATH choice stops at the welcome page before any tool is run or
  // installed. welcome_continue saves the choice and boots again, and that second pass skips this
  // block.
  if (first_run && !settings.path_setup_choice) {
    lock_shell_state(*shell)->welcome_shown_at = mono_now();
    view::Welcome welcome;
    if (auto home = tool_home_dir()) {
      if (auto found = find_existing_tool(*home, login_path(*shell))) {
        welcome.existing_cli = ExistingCliView{found->version, found->method};
      }
    }
    show_shell_page(*shell, std::move(welcome));
    co_return boot_outcome::PageShown{};
  }
  show_shell_page(*shell, view::Starting{.steps = steps});

  cli::CliTool tool;
  cli::DesktopHello hello;
  MonoTime hello_started = mono_now();
  // An override goes before everything else: the managed copy and the bundled seed are not looked
  // at, and a missing answer ends in Failed instead of a repair page.
  if (auto override_tool = tool_from_env_override()) {
    logs::shell_boot()->info("using the development CLI from {}", kCliOverrideVariable);
    record_install_skipped_once(*shell, first_run);
    tool = with_login_path(*shell, std::move(*override_tool));
    hello_started = mono_now();
    auto answer = co_await ask_hello(tool);
    if (!answer) {
      record_first_run_step(*shell, first_run, FirstRunStep::ProtocolCheck, StepResult::Failed,
                            cli::cli_error_code(answer.error()), hello_started);
      co_return boot_outcome::Failed{
          fmt::format("The development CLI ({}) did not answer: {}", kCliOverrideVariable,
                      cli::cli_error_text(answer.error())),
          std::nullopt};
    }
    hello = std::move(*answer);
  } else {
    const auto home = tool_home_dir();
    if (!home) {
      record_cli_install_step(*shell, first_run, StepResult::Failed, cli::ErrorCode::NotFound,
                              std::nullopt);
      co_return boot_outcome::Failed{"Tessellon could not find your home folder.", std::nullopt};
    }
    const fs::path managed = *home / "current" / "tessellon";
    // Looked up even when the managed tool exists, because the seed also decides whether the
    // repair page can offer a reinstall and whether an upgrade is due.
    const auto seed = find_seed();
    bool installed_now = false;
    std::error_code ec;
    // With an error code, exists() gives false instead of throwing, so a path that cannot be
    // examined is treated like a missing tool.
    if (!fs::exists(managed, ec)) {
      if (!seed) {
        record_cli_install_step(*shell, first_run, StepResult::Failed, cli::ErrorCode::NotFound,
                                std::nullopt);
        show_repair_page(shell, std::nullopt);
        co_return boot_outcome::PageShown{};
      }
      set_first_step_label(steps, *shell, kInstallingStep);
      const MonoTime started = mono_now();
      auto installed = co_await install_seed_tool(shell, *seed);
      if (!installed) {
        record_cli_install_step(*shell, first_run, StepResult::Failed,
                                cli::cli_error_code(installed.error()), started);
        show_repair(shell, view::Repair::Reason::Missing, true,
                    cli::cli_error_text(installed.error()));
        co_return boot_outcome::PageShown{};
      }
      record_cli_install_step(*shell, first_run, StepResult::Ok, std::nullopt, started);
      installed_now = true;
    }
    tool = with_login_path(*shell, tool_at_path(managed.string()));
    // Restarted right before the hello, so the duration of the protocol step leaves out the
    // install above.
    hello_started = mono_now();
    auto answer = co_await ask_hello(tool);
    if (!answer) {
      const std::string text = cli::cli_error_text(answer.error());
      logs::shell_boot()->error("the managed CLI does not answer: {}", text);
      record_first_run_step(*shell, first_run, FirstRunStep::ProtocolCheck, StepResult::Failed,
                            cli::cli_error_code(answer.error()), hello_started);
      show_repair(shell, view::Repair::Reason::Damaged, seed.has_value(), text);
      co_return boot_outcome::PageShown{};
    }
    hello = std::move(*answer);
    if (seed && seed_tool_is_newer(hello.cli.version, seed->version)) {
      logs::shell_boot()->info("upgrading tessellon {} to the bundled {}", hello.cli.version,
                               seed->version);
      set_first_step_label(steps, *shell, kUpdatingStep);
      // Set before the attempt: an upgrade records its own install step, Ok or Failed, and must
      // not be recorded as skipped as well.
      installed_now = true;
      const MonoTime started = mono_now();
      auto upgraded = co_await install_seed_tool(shell, *seed);
      if (!upgraded) {
        record_cli_install_step(*shell, first_run, StepResult::Failed,
                                cli::cli_error_code(upgraded.error()), started);
        // A failed upgrade does not end the boot. The installed tool has already answered, so its
        // first hello goes on to the protocol check.
        logs::shell_boot()->warn("could not upgrade from the bundled CLI: {}",
                                 cli::cli_error_text(upgraded.error()));
      } else {
        record_cli_install_step(*shell, first_run, StepResult::Ok, std::nullopt, started);
        hello_started = mono_now();
        // The first hello described the version before the upgrade, so version and protocols have
        // to be asked again. No answer now means a repair page, since the old hello no longer
        // describes what is installed.
        auto again = co_await ask_hello(tool);
        if (!again) {
          record_first_run_step(*shell, first_run, FirstRunStep::ProtocolCheck, StepResult::Failed,
                                cli::cli_error_code(again.error()), hello_started);
          show_repair(shell, view::Repair::Reason::Damaged, true,
                      cli::cli_error_text(again.error()));
          co_return boot_outcome::PageShown{};
        }
        hello = std::move(*again);
      }
    }
    if (!installed_now) record_install_skipped_once(*shell, first_run);
  }

  const cli::ProtocolRange range = cli::release_description().protocol;
  // The verdict is taken on the latest hello, so a tool just upgraded from the seed is judged by
  // its new protocols.
  switch (cli::check_protocol(hello.protocol, range)) {
    case cli::ProtocolVerdict::Compatible:
      record_first_run_step(*shell, first_run, FirstRunStep::ProtocolCheck, StepResult::Ok,
                            std::nullopt, hello_started);
      break;
    case cli::ProtocolVerdict::ToolTooOld: {
      // update_tool gets the start time of the hello and shows its own failure, so an empty result
      // only ends the attempt. The hello it gives replaces the outdated one before the tool is
      // adopted.
      auto updated = co_await update_tool(shell, tool, first_run, hello_started);
      if (!updated) co_return boot_outcome::PageShown{};
      hello = std::move(*updated);
      break;
    }
    // Updating the tool cannot help here, so the attempt ends on the page that asks for a newer
    // app, with no work in progress.
    case cli::ProtocolVerdict::ToolNewer:
      record_first_run_step(*shell, first_run, FirstRunStep::ProtocolCheck, StepResult::Failed,
                            cli::ErrorCode::Incompatible, hello_started);
      logs::shell_boot()->warn("tessellon {} speaks protocols {}; this app speaks {}",
                               hello.cli.version, join_numbers(hello.protocol.supports),
                               cli::debug_text(range));
      show_shell_page(*shell, view::UpdateRequired{.variant = view::UpdateRequired::Variant::App,
                                                   .working = false});
      co_return boot_outcome::PageShown{};
  }
  co_return co_await adopt_and_start(shell, steps, std::move(tool), std::move(hello), first_run);
}

std::shared_ptr<const BootHooks> default_boot_hooks() {
  // Built at the first call and shared by later ones; initialising a function's static is
  // thread-safe in C++.
  static const auto hooks = std::make_shared<const BootHooks>(BootHooks{
      .start_watchdog =
          [](const ShellRef& shell) { spawn_detached(shell->app.executor, run_watchdog(shell)); },
      .start_update_timer =
          [](const ShellRef& shell) {
            spawn_detached(shell->app.executor, run_update_timer(shell));
          },
      .start_inbox_alerts =
          [](const ShellRef& shell) {
            spawn_detached(shell->app.executor, run_inbox_alerts(shell));
          },
      .refresh_cli_menu = [](const ShellRef& shell) { spawn_cli_menu_refresh(shell); },
      .publish_connections = [](const ShellRef& shell) { publish_connections(shell); },
      .check_agents =
          [](const ShellRef& shell, std::string running_version, std::string version) {
            spawn_detached(
                shell->app.executor,
                check_agents_at_boot(shell, std::move(running_version), std::move(version)));
          },
  });
  return hooks;
}

void show_pending_notice(const ShellRef& shell) {
  {
    auto model = lock_shell_state(*shell);
    // Does nothing without a current notice or when its window is already shown, so a repeated
    // call opens no second window.
    if (!model->current_notice || model->notice_window_shown) return;
  }
  if (const auto* desk = shell->notice_desk.get()) (*desk)->open_notice_window(shell);
}

Task<void> run_boot(ShellRef shell) {
  auto hooks = default_boot_hooks();
  co_await run_boot_with(std::move(shell), std::move(hooks));
}

Task<void> run_boot_with_impl(ShellRef shell, std::shared_ptr<const BootHooks> hooks) {
  {
    // Test and claim happen under one lock, so of two simultaneous calls one returns. Running and
    // Ready both turn a call away; a Failed phase lets it through, which is how boot runs again
    // after the welcome page.
    auto model = lock_shell_state(*shell);
    if (model->boot_phase == BootPhase::Running || model->boot_phase == BootPhase::Ready) co_return;
    model->boot_phase = BootPhase::Running;
  }
  BootSteps steps{{std::string(kCheckingStep), BootStepStatus::Active},
                  {std::string(kServiceStep), BootStepStatus::Pending}};
  const BootOutcome outcome = co_await prepare_tool_and_service(shell, steps);
  const auto* ready = std::get_if<boot_outcome::Ready>(&outcome);

  bool links_pending = false;
  std::vector<std::shared_ptr<const QueuedLink>> links;
  {
    // The phase and the queue change under one lock, so nobody who holds it sees Ready with the
    // old links still queued. An attempt that is not ready leaves the links in the queue for a
    // later one.
    auto model = lock_shell_state(*shell);
    // Read before the exchange empties the queue; the launch event below needs it for failed
    // attempts too.
    links_pending = !model->link_queue.empty();
    if (ready) {
      model->boot_phase = BootPhase::Ready;
      if (ready->first_run) model->step_started_at = mono_now();
      links = std::exchange(model->link_queue, {});
    } else {
      model->boot_phase = BootPhase::Failed;
    }
  }
  if (shell->usage) {
    const auto trigger =
        links_pending ? telemetry::LaunchTrigger::DeepLink : telemetry::LaunchTrigger::User;
    if (auto launched = shell->usage->take_launch_event(trigger, ready != nullptr)) {
      record_usage(*shell, *launched);
    }
  }

  if (const auto* failed = std::get_if<boot_outcome::Failed>(&outcome)) {
    // Only the first active step is marked as failed. If the tool check fails, the first step
    // turns Failed and the service step stays Pending.
    for (auto& step : steps) {
      if (step.state != BootStepStatus::Active) continue;
      step.state = BootStepStatus::Failed;
      break;
    }
    show_shell_page(
        *shell,
        view::Starting{.steps = steps, .error = failed->message, .error_detail = failed->detail});
    after_failed_boot(shell);
    co_return;
  }
  // The outcome is PageShown: its page stays in `main`, and neither the services nor the agents
  // check start.
  if (!ready) co_return;

  const bool first_run = ready->first_run;
  start_background_services(shell, *hooks);
  if (!links.empty()) {
    // Waiting links take the place of the OpenFolder page, so the first run is closed here, before
    // the first link runs.
    if (first_run) finish_first_run(*shell);
    // One after another, each to its end, with the gates of a link that waited.
    for (const auto& entry : links) {
      // The queued entry is shared and const, so the link is copied before it is moved into the
      // action.
      AppLink link = entry->link;
      co_await run_link_action(std::move(link), shell, LinkSender::Deferred, entry->ask);
    }
    // Links can end without changing `main`. If it still shows Blank or Starting, boot lands as
    // usual; any other page or space was put there meanwhile and is kept.
    bool land = false;
    {
      auto model = lock_shell_state(*shell);
      land = model->main_space == MainSpace::ShellPage &&
             (std::holds_alternative<view::Blank>(model->main_view) ||
              std::holds_alternative<view::Starting>(model->main_view));
    }
    if (land) co_await land_after_boot(shell);
  } else if (first_run) {
    show_shell_page(*shell, view::OpenFolder{.state = OpenFolderState::Choose});
  } else {
    co_await land_after_boot(shell);
  }
  // Comes after the links or the landing have been awaited, so the agents check and the notice do
  // not run ahead of them.
  check_agents_after_boot(shell, *hooks);
  show_pending_notice(shell);
}

Task<void> welcome_continue(ShellRef shell, bool add_to_path) {
  // Taking the time out of the model makes the welcome step count once: a second call finds none
  // and records nothing.
  std::optional<MonoTime> shown = std::exchange(lock_shell_state(*shell)->welcome_shown_at, {});
  if (shown) {
    telemetry::AppFirstRunStep event{
        FirstRunStep::Welcome, StepResult::Ok, std::nullopt,
        std::chrono::duration_cast<telemetry::Duration>(mono_now() - *shown)};
    record_usage(*shell, event);
  }
  // Has to come before run_boot, which reads the choice: while none is set, a first run stops at
  // the welcome page again. A failed save is reported and boot still goes on.
  auto saved = change_settings(*shell, [&](Settings& live) {
    live.path_setup_choice = add_to_path ? PathSetupChoice::Auto : PathSetupChoice::Skip;
  });
  report_settings_save(*shell, saved);
  co_await run_boot(shell);
}

}  // namespace tessellon::shell
