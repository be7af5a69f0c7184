// Boot's last steps before landing: the tool adopted (its hello cached, the hosted origin, the
// accounts menu, the app registered with it) and the local service started.

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>

#include "cli/release.hpp"
#include "cli/verbs.hpp"
#include "shell/accounts/account_refresh.hpp"
#include "shell/accounts/menu_peer.hpp"
#include "shell/boot/boot.hpp"
#include "shell/boot/boot_steps.hpp"
#include "shell/boot/local_service.hpp"
#include "shell/navigation/navigation.hpp"
#include "shell/navigation/service_origin.hpp"
#include "util/log_targets.hpp"
#include "util/logging.hpp"
#include "util/utf8.hpp"

namespace tessellon::shell {

namespace fs = std::filesystem;
using telemetry::FirstRunStep;
using telemetry::StepResult;

namespace {

// Checks the raw path bytes, so a name that is not UTF-8 becomes an ordinary error here and is
// never sent to the tool.
std::expected<std::string, cli::CliError> path_to_utf8(const fs::path& path) {
  const std::string text = path.string();
  if (!util::is_valid_utf8(text)) {
    return std::unexpected(cli::io_error(fmt::format("{} is not a UTF-8 path", text)));
  }
  return text;
}

// Runs detached from boot, so a failure is logged and recorded but does not stop the start. Its
// parameters are values because it can outlive the call that spawned it.
Task<void> register_desktop_app(ShellRef shell, cli::CliTool tool, fs::path app_path,
                                std::string version, bool first_run) {
  const MonoTime started = mono_now();
  // Starts out as success; the two failing branches overwrite it, which lets a bad path and a
  // refused call share the report below.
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

// Inside an AppImage the running executable lives in a temporary mount, so the path of the image
// file itself comes first. Otherwise the link to the running executable is read, and empty means
// it could not be.
std::optional<fs::path> app_path() {
  if (const char* image = std::getenv("APPIMAGE")) return fs::path(image);
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

}  // namespace

// Puts the tool, the hosted origin, the hello and the accounts menu in place, sends the
// registration off and only then waits for the service. Of all these steps, only a failed service
// start makes the outcome Failed.
Task<BootOutcome> adopt_and_start(ShellRef shell, BootSteps& steps, cli::CliTool tool,
                                  cli::DesktopHello hello, bool first_run) {
  logs::shell_boot()->info("tessellon {} ({}, protocol {})", hello.cli.version,
                           cli::install_method_name(hello.cli.install_method),
                           hello.protocol.current);
  // An empty result is logged and stored as it is, and boot goes on without a hosted origin.
  auto hosted = hosted_origin(hello.endpoints.app_url);
  if (!hosted)
    logs::shell_boot()->error("the hosted app URL is not https; Manage on the web stays closed");
  if (shell->usage) {
    shell->usage->set_usage_sink(hello.telemetry && hello.telemetry->enabled, tool);
  }
  std::vector<Organisation> organisations = organisations_from_hello(hello.account);
  *shell->cli.write() = tool;
  shell->nav.write()->hosted_origin = hosted;
  // Set directly, not through store_hello, so no update notice can appear here. The next hello
  // that store_hello gets is compared with this one.
  lock_shell_state(*shell)->cached_hello = hello;
  rebuild_account_menu(shell, std::move(organisations));

  if (auto path = app_path()) {
    cli::CliTool registering = tool;
    fs::path registered_path = *path;
    std::string version = shell->app.package_version;
    // Not awaited: registration and the service start overlap, and their two usage records can
    // come in either order.
    spawn_detached(shell->app.executor,
                   register_desktop_app(shell, std::move(registering), std::move(registered_path),
                                        std::move(version), first_run));
  } else {
    // With no path there is nothing to register, but the step is still recorded, without an error
    // code or a start time.
    record_first_run_step(*shell, first_run, FirstRunStep::Register, StepResult::Skipped,
                          std::nullopt, std::nullopt);
  }

  // Changes the caller's list in place, so the caller sees the progress too. It needs at least two
  // entries: the first is now done and the second active.
  steps[0].state = BootStepStatus::Done;
  steps[1].state = BootStepStatus::Active;
  show_shell_page(*shell, view::Starting{.steps = steps});

  // Started after the page is shown, so the recorded time covers the service start alone.
  const MonoTime started = mono_now();
  auto service = co_await ensure_local_service(shell);
  if (!service) {
    record_first_run_step(*shell, first_run, FirstRunStep::DaemonStart, StepResult::Failed,
                          service.error().error_code, started);
    // The page text travels in the outcome, while the error code goes only into the usage record
    // above.
    co_return boot_outcome::Failed{service.error().message, service.error().detail};
  }
  record_first_run_step(*shell, first_run, FirstRunStep::DaemonStart, StepResult::Ok, std::nullopt,
                        started);
  co_return boot_outcome::Ready{first_run};
}

// Accepts https on any host, but plain http only on the three loopback spellings, compared
// exactly. The result is rebuilt from the parsed origin, so http on "localhost" passes and http on
// another name gives none.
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

}  // namespace tessellon::shell
