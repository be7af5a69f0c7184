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

namespace {

cli::CliTool with_login_path(Shell& shell, cli::CliTool tool) {
  if (auto path = login_path(shell)) tool.path = std::move(path);
  return tool;
}

Task<std::expected<cli::DesktopHello, cli::CliError>> ask_hello(const cli::CliTool& tool) {
  cli::CliTool copy = tool;
  co_return co_await cli::desktop_hello(std::move(copy));
}

void set_first_step_label(BootSteps& steps, Shell& shell, std::string_view label) {
  steps.front().label = std::string(label);
  show_shell_page(shell, view::Starting{.steps = steps});
}

void show_repair_page(const ShellRef& shell, std::optional<std::string> error) {
  show_shell_page(*shell, view::Repair{.reason = view::Repair::Reason::Missing,
                                       .can_reinstall = false,
                                       .working = false,
                                       .error = std::move(error)});
  after_failed_boot(shell);
}

void show_repair(const ShellRef& shell, view::Repair::Reason reason, bool can_reinstall,
                 std::string error) {
  show_shell_page(*shell, view::Repair{.reason = reason,
                                       .can_reinstall = can_reinstall,
                                       .working = false,
                                       .error = std::move(error)});
  after_failed_boot(shell);
}

void record_install_skipped_once(Shell& shell, bool first_run) {
  if (lock_shell_state(shell)->install_step_recorded) return;
  record_cli_install_step(shell, first_run, StepResult::Skipped, std::nullopt, std::nullopt);
}

Task<std::expected<void, cli::CliError>> install_seed_tool(ShellRef shell, SeedManifest seed) {
  const Settings settings = settings_snapshot(*shell);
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

std::optional<SeedManifest> find_seed() {
  auto resources = app_resource_dir();
  if (!resources) return std::nullopt;
  return read_seed_manifest(*resources);
}

std::string join_numbers(const std::vector<std::uint32_t>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(values[i]);
  }
  return out + "]";
}

struct UpdateFailure {
  std::string text;
  cli::ErrorCode code;
};

// The tool is older than the app: stream its own update and check the new hello. Gives the hello
// that passed, or shows the failure on the update-required page and gives none.
Task<std::optional<cli::DesktopHello>> update_tool(ShellRef shell, cli::CliTool tool,
                                                   bool first_run, MonoTime hello_started) {
  show_shell_page(*shell, view::UpdateRequired{.variant = view::UpdateRequired::Variant::Cli,
                                               .working = true,
                                               .progress = "Checking for a newer version…"});
  std::optional<cli::UpdateEvent> outcome;
  cli::EventHandler<cli::UpdateEvent> handler = [&outcome, &shell](cli::UpdateEvent event) {
    namespace ev = cli::update_event;
    if (std::holds_alternative<ev::UpToDate>(event) || std::holds_alternative<ev::Updated>(event) ||
        std::holds_alternative<ev::RolledBack>(event) || std::holds_alternative<ev::Error>(event)) {
      outcome = event;
    }
    if (auto text = update_event_progress(event)) show_tool_update_progress(*shell, *text);
    return cli::Flow::Continue;
  };
  cli::CliTool runner = tool;
  auto run = co_await cli::update_stream(std::move(runner), std::nullopt, std::move(handler));

  std::optional<UpdateFailure> failure;
  std::optional<cli::DesktopHello> fresh;
  if (!run) {
    failure = UpdateFailure{cli::cli_error_text(run.error()), cli::cli_error_code(run.error())};
  } else if (!outcome) {
    const auto error = cli::parse_tool_error(cli::request::update_stream(std::nullopt).args, *run);
    failure = UpdateFailure{cli::cli_error_text(error), cli::cli_error_code(error)};
  } else if (std::holds_alternative<cli::update_event::Updated>(*outcome) ||
             std::holds_alternative<cli::update_event::UpToDate>(*outcome)) {
    auto hello = co_await ask_hello(tool);
    if (!hello) {
      failure =
          UpdateFailure{cli::cli_error_text(hello.error()), cli::cli_error_code(hello.error())};
    } else if (cli::check_protocol(hello->protocol, cli::release_description().protocol) ==
               cli::ProtocolVerdict::Compatible) {
      fresh = std::move(*hello);
    } else {
      failure = UpdateFailure{"No newer command-line tool is available yet. Try again later.",
                              cli::ErrorCode::Incompatible};
    }
  } else if (std::holds_alternative<cli::update_event::RolledBack>(*outcome)) {
    failure = UpdateFailure{"The update was rolled back.", cli::ErrorCode::Unknown};
  } else {
    const auto& error = std::get<cli::update_event::Error>(*outcome);
    failure = UpdateFailure{error.message, cli::classify_error_code(error.code)};
  }

  if (fresh) {
    record_first_run_step(*shell, first_run, FirstRunStep::ProtocolCheck, StepResult::Ok,
                          std::nullopt, hello_started);
    co_return fresh;
  }
  show_shell_page(*shell, view::UpdateRequired{.variant = view::UpdateRequired::Variant::Cli,
                                               .working = false,
                                               .error = failure->text});
  record_first_run_step(*shell, first_run, FirstRunStep::ProtocolCheck, StepResult::Failed,
                        failure->code, hello_started);
  co_return std::nullopt;
}

std::expected<std::string, cli::CliError> path_to_utf8(const fs::path& path) {
  const std::string text = path.string();
  if (!util::is_valid_utf8(text)) {
    return std::unexpected(cli::io_error(fmt::format("{} is not a UTF-8 path", text)));
  }
  return text;
}

Task<void> register_desktop_app(ShellRef shell, cli::CliTool tool, fs::path app_path,
                                std::string version, bool first_run) {
  const MonoTime started = mono_now();
  std::expected<void, cli::CliError> done;
  if (auto path = path_to_utf8(app_path); !path) {
    done = std::unexpected(path.error());
  } else {
    auto answer =
        co_await cli::desktop_register(std::move(tool), std::move(*path), std::move(version),
                                       cli::release_description().protocol.max);
    if (!answer) done = std::unexpected(answer.error());
  }
  if (!done) {
    logs::shell_boot()->warn("could not register with the CLI: {}",
                             cli::cli_error_text(done.error()));
    record_first_run_step(*shell, first_run, FirstRunStep::Register, StepResult::Failed,
                          cli::cli_error_code(done.error()), started);
    co_return;
  }
  record_first_run_step(*shell, first_run, FirstRunStep::Register, StepResult::Ok, std::nullopt,
                        started);
}

std::optional<fs::path> app_path() {
  if (const char* image = std::getenv("APPIMAGE")) return fs::path(image);
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

Task<BootOutcome> adopt_and_start(ShellRef shell, BootSteps& steps, cli::CliTool tool,
                                  cli::DesktopHello hello, bool first_run) {
  logs::shell_boot()->info("tessellon {} ({}, protocol {})", hello.cli.version,
                           cli::install_method_name(hello.cli.install_method),
                           hello.protocol.current);
  auto hosted = hosted_origin(hello.endpoints.app_url);
  if (!hosted)
    logs::shell_boot()->error("the hosted app URL is not https; Manage on the web stays closed");
  if (shell->usage) {
    shell->usage->set_usage_sink(hello.telemetry && hello.telemetry->enabled, tool);
  }
  std::vector<Organisation> organisations = organisations_from_hello(hello.account);
  *shell->cli.write() = tool;
  shell->nav.write()->hosted_origin = hosted;
  lock_shell_state(*shell)->cached_hello = hello;
  rebuild_account_menu(shell, std::move(organisations));

  if (auto path = app_path()) {
    cli::CliTool registering = tool;
    fs::path registered_path = *path;
    std::string version = shell->app.package_version;
    spawn_detached(shell->app.executor,
                   register_desktop_app(shell, std::move(registering), std::move(registered_path),
                                        std::move(version), first_run));
  } else {
    record_first_run_step(*shell, first_run, FirstRunStep::Register, StepResult::Skipped,
                          std::nullopt, std::nullopt);
  }

  steps[0].state = BootStepStatus::Done;
  steps[1].state = BootStepStatus::Active;
  show_shell_page(*shell, view::Starting{.steps = steps});

  const MonoTime started = mono_now();
  auto service = co_await ensure_local_service(shell);
  if (!service) {
    record_first_run_step(*shell, first_run, FirstRunStep::DaemonStart, StepResult::Failed,
                          service.error().error_code, started);
    co_return boot_outcome::Failed{service.error().message, service.error().detail};
  }
  record_first_run_step(*shell, first_run, FirstRunStep::DaemonStart, StepResult::Ok, std::nullopt,
                        started);
  co_return boot_outcome::Ready{first_run};
}

void start_background_services(const ShellRef& shell, const BootHooks& hooks) {
  {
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
    auto model = lock_shell_state(*shell);
    if (model->cached_hello) tool_version = model->cached_hello->cli.version;
    running_version = model->service_running_version;
  }
  if (agents_check_due(running_version, tool_version)) {
    hooks.check_agents(shell, std::move(*running_version), std::move(*tool_version));
  } else {
    show_pending_updated_notice(shell);
  }
}

}  // namespace

std::optional<std::string> hosted_origin(std::string_view app_url) {
  auto origin = parse_origin(app_url);
  if (!origin) return std::nullopt;
  if (origin->scheme == "https") return origin_text(*origin);
  if (origin->scheme == "http" &&
      (origin->host == "localhost" || origin->host == "127.0.0.1" || origin->host == "[::1]")) {
    return origin_text(*origin);
  }
  return std::nullopt;
}

void record_first_run_step(Shell& shell, bool first_run, FirstRunStep step, StepResult result,
                           std::optional<cli::ErrorCode> code, std::optional<MonoTime> started) {
  if (!first_run) return;
  telemetry::AppFirstRunStep event{step, result, code, std::nullopt};
  if (started) {
    event.duration = std::chrono::duration_cast<telemetry::Duration>(mono_now() - *started);
  }
  record_usage(shell, event);
}

void record_cli_install_step(Shell& shell, bool first_run, StepResult result,
                             std::optional<cli::ErrorCode> code, std::optional<MonoTime> started) {
  lock_shell_state(shell)->install_step_recorded = true;
  record_first_run_step(shell, first_run, FirstRunStep::CliInstall, result, code, started);
  if (result == StepResult::Failed || !first_run) return;
  StepResult path_result = StepResult::Skipped;
  if (result == StepResult::Ok) {
    const Settings settings = settings_snapshot(shell);
    std::optional<bool> choice_auto;
    if (settings.path_setup_choice) {
      choice_auto = *settings.path_setup_choice == PathSetupChoice::Auto;
    }
    if (!cli::path_setup_skipped(settings.first_run_done, choice_auto)) {
      path_result = StepResult::Ok;
    }
  }
  record_first_run_step(shell, first_run, FirstRunStep::PathSetup, path_result, std::nullopt,
                        std::nullopt);
}

std::optional<std::string> update_event_progress(const cli::UpdateEvent& event) {
  namespace ev = cli::update_event;
  return std::visit(
      [](const auto& e) -> std::optional<std::string> {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, ev::Checking>) {
          return "Checking for a newer version…";
        } else if constexpr (std::is_same_v<T, ev::Downloading>) {
          // Wide enough that a huge count from the tool cannot wrap below 100.
          const auto percent =
              e.total == 0 ? 0
                           : std::min<unsigned __int128>(
                                 100, static_cast<unsigned __int128>(e.received) * 100 / e.total);
          return fmt::format("Downloading {} · {}%", e.version, static_cast<unsigned>(percent));
        } else if constexpr (std::is_same_v<T, ev::Verifying>) {
          return fmt::format("Verifying {}…", e.version);
        } else if constexpr (std::is_same_v<T, ev::Installing>) {
          return fmt::format("Installing {}…", e.version);
        } else if constexpr (std::is_same_v<T, ev::RestartingDaemon>) {
          return "Restarting the local service…";
        } else if constexpr (std::is_same_v<T, ev::Updated>) {
          return fmt::format("Updated to {}.", e.to);
        } else {
          return std::nullopt;
        }
      },
      event);
}

void show_tool_update_progress(Shell& shell, std::string text) {
  {
    auto model = lock_shell_state(shell);
    if (model->main_space != MainSpace::ShellPage) return;
    auto* page = std::get_if<view::UpdateRequired>(&model->main_view);
    if (page == nullptr) return;
    page->progress = std::move(text);
  }
  emit_page_state(shell, "main");
}

void after_failed_boot(const ShellRef& shell) {
  lock_shell_state(*shell)->last_update_check.reset();
  UpdatesView block = build_updates_view(*shell);
  // A check runs now, unless this build cannot check at all.
  block.working = !std::holds_alternative<updates_view_status::NotConfigured>(block.status);
  bool taken = false;
  {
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
  spawn_detached(shell->app.executor, [](ShellRef shell) -> Task<void> {
    const UpdateStatus status = co_await run_update_check(shell, UpdateCheckMode::Automatic);
    logging::get("tessellon_desktop_lib::shell::updates")
        ->info("app update check after a failed launch: {}", update_status_text(status));
  }(shell));
}

namespace {

// The connect attempt made progress or showed a page of its own; otherwise `main` still shows
// what boot left there and boot lands on This machine instead.
bool connection_taken_over(Shell& shell) {
  auto model = lock_shell_state(shell);
  if (model->remote_connection || model->connecting_id) return true;
  return model->main_space != MainSpace::ShellPage ||
         !(std::holds_alternative<view::Blank>(model->main_view) ||
           std::holds_alternative<view::Starting>(model->main_view));
}

}  // namespace

Task<void> land_after_boot(ShellRef shell) {
  const Settings settings = settings_snapshot(*shell);
  if (settings.last_connection) {
    for (const auto& connection : settings.connections) {
      if (connection.id != *settings.last_connection) continue;
      logs::shell_boot()->info("reopening the last connection");
      std::string id = connection.id;
      co_await connect_to(shell, std::move(id));
      if (connection_taken_over(*shell)) co_return;
      logs::shell_boot()->warn("could not open the last connection; landing on This machine");
      break;
    }
  }
  std::string path = workbench_path(settings.last_context);
  logs::shell_boot()->info("landing on the workbench ({})",
                           path == "/" ? "This machine" : "an organisation");
  co_await load_workbench(shell, std::move(path), app_ask_now(*shell));
}

Task<BootOutcome> prepare_tool_and_service(ShellRef shell, BootSteps& steps) {
  const Settings settings = settings_snapshot(*shell);
  const bool first_run = !settings.first_run_done;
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
    const auto seed = find_seed();
    bool installed_now = false;
    std::error_code ec;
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
      installed_now = true;
      const MonoTime started = mono_now();
      auto upgraded = co_await install_seed_tool(shell, *seed);
      if (!upgraded) {
        record_cli_install_step(*shell, first_run, StepResult::Failed,
                                cli::cli_error_code(upgraded.error()), started);
        logs::shell_boot()->warn("could not upgrade from the bundled CLI: {}",
                                 cli::cli_error_text(upgraded.error()));
      } else {
        record_cli_install_step(*shell, first_run, StepResult::Ok, std::nullopt, started);
        hello_started = mono_now();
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
  switch (cli::check_protocol(hello.protocol, range)) {
    case cli::ProtocolVerdict::Compatible:
      record_first_run_step(*shell, first_run, FirstRunStep::ProtocolCheck, StepResult::Ok,
                            std::nullopt, hello_started);
      break;
    case cli::ProtocolVerdict::ToolTooOld: {
      auto updated = co_await update_tool(shell, tool, first_run, hello_started);
      if (!updated) co_return boot_outcome::PageShown{};
      hello = std::move(*updated);
      break;
    }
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
    auto model = lock_shell_state(*shell);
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
  if (!ready) co_return;

  const bool first_run = ready->first_run;
  start_background_services(shell, *hooks);
  if (!links.empty()) {
    if (first_run) finish_first_run(*shell);
    // One after another, each to its end, with the gates of a link that waited.
    for (const auto& entry : links) {
      AppLink link = entry->link;
      co_await run_link_action(std::move(link), shell, LinkSender::Deferred);
    }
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
  check_agents_after_boot(shell, *hooks);
  show_pending_notice(shell);
}

Task<void> welcome_continue(ShellRef shell, bool add_to_path) {
  std::optional<MonoTime> shown = std::exchange(lock_shell_state(*shell)->welcome_shown_at, {});
  if (shown) {
    telemetry::AppFirstRunStep event{
        FirstRunStep::Welcome, StepResult::Ok, std::nullopt,
        std::chrono::duration_cast<telemetry::Duration>(mono_now() - *shown)};
    record_usage(*shell, event);
  }
  auto saved = change_settings(*shell, [&](Settings& live) {
    live.path_setup_choice = add_to_path ? PathSetupChoice::Auto : PathSetupChoice::Skip;
  });
  report_settings_save(*shell, saved);
  co_await run_boot(shell);
}

Task<void> repair(ShellRef shell) {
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
  const bool first_run = !settings_snapshot(*shell).first_run_done;
  const MonoTime started = mono_now();
  auto installed = co_await install_seed_tool(shell, *seed);
  if (!installed) {
    record_cli_install_step(*shell, first_run, StepResult::Failed,
                            cli::cli_error_code(installed.error()), started);
    show_repair(shell, view::Repair::Reason::Damaged, true, cli::cli_error_text(installed.error()));
    co_return;
  }
  record_cli_install_step(*shell, first_run, StepResult::Ok, std::nullopt, started);
  co_await run_boot(shell);
}

}  // namespace tessellon::shell
