/*
 * Starts the local service through the tool, remembers its address and checks that it keeps
 * answering. A start validates the reported address before adopting it. A check probes the adopted
 * address and, on silence, asks the tool for a fresh hello in case the service has moved. The
 * watchdog repeats the check, and a restart runs the start again and then loads the workbench.
 * They share the miss counter in the model: adopting an address or getting an answer clears it,
 * and a failed check raises it.
 */
#include "shell/boot/local_service.hpp"

#include "cli/verbs.hpp"
#include "runtime/deadline.hpp"
#include "shell/boot/health_probe.hpp"
#include "shell/navigation/navigation.hpp"
#include "shell/navigation/navigation_rules.hpp"
#include "shell/notice/notice.hpp"
#include "util/log_targets.hpp"
#include "util/logging.hpp"
#include "util/semver.hpp"

namespace tessellon::shell {

namespace {

// restart_service compares these words as text, so "started" and "restarted" have to stay the same
// in both places.
std::string_view outcome_word(cli::DaemonStartOutcome outcome) {
  switch (outcome) {
    case cli::DaemonStartOutcome::Started:
      return "started";
    case cli::DaemonStartOutcome::Attached:
      return "attached";
    case cli::DaemonStartOutcome::Restarted:
      return "restarted";
    case cli::DaemonStartOutcome::Unknown:
      break;
  }
  return "unknown";
}

// Every failing exit of ensure_local_service comes through here, so each one is recorded as a
// usage event before the caller sees it.
LocalServiceFailure failed_start(Shell& shell, std::string message, cli::ErrorCode code,
                                 std::optional<std::string> detail) {
  record_usage(shell, telemetry::DaemonStartFailed{code});
  return LocalServiceFailure{std::move(message), std::move(detail), code};
}

// Under "shell state", then "nav", one after the other.
void adopt_origin(Shell& shell, const std::string& origin, std::optional<std::string> version) {
  {
    auto model = lock_shell_state(shell);
    model->local_service_origin = origin;
    // Without a version the known one stays. That is the case when check_local_service adopts a
    // new address.
    if (version) model->service_running_version = std::move(version);
    model->service_misses = 0;
  }
  shell.nav.write()->local_origin = origin;
}

}  // namespace

Task<std::expected<LocalServiceStarted, LocalServiceFailure>> ensure_local_service(ShellRef shell) {
  auto tool = cli_tool(*shell);
  if (!tool) {
    co_return std::unexpected(
        failed_start(*shell, std::string(kToolNotReady), cli::ErrorCode::NotFound, std::nullopt));
  }
  auto answer = co_await cli::daemon_start(std::move(*tool));
  if (!answer) {
    std::optional<std::string> detail;
    if (const auto* payload = cli::tool_error_payload(answer.error())) detail = payload->detail;
    co_return std::unexpected(failed_start(*shell, cli::cli_error_text(answer.error()),
                                           cli::cli_error_code(answer.error()), std::move(detail)));
  }
  // Checked before anything is stored, so an address that is not loopback never reaches the model
  // or the navigation state.
  auto origin = loopback_origin(answer->url);
  if (!origin) {
    co_return std::unexpected(failed_start(
        *shell,
        fmt::format("The local service reported an address this app does not open ({}).",
                    answer->url),
        cli::ErrorCode::InvalidResponse, std::nullopt));
  }
  const cli::DaemonStartOutcome outcome = answer->outcome.value;
  logs::shell()->info("local service {} at {} ({})", answer->version, *origin,
                      cli::outcome_name(outcome));
  adopt_origin(*shell, *origin, answer->version);
  co_return LocalServiceStarted{*origin, std::string(outcome_word(outcome)), answer->version};
}

void store_hello(const ShellRef& shell, const cli::DesktopHello& hello) {
  const std::string version = hello.cli.version;
  // A hello with no telemetry part counts as usage data switched off.
  if (auto tool = cli_tool(*shell); tool && shell->usage) {
    shell->usage->set_usage_sink(hello.telemetry && hello.telemetry->enabled, std::move(*tool));
  }
  std::optional<cli::DesktopHello> previous;
  {
    auto model = lock_shell_state(*shell);
    // Swaps the new hello in and takes the old one out under one lock; the comparison below needs
    // no lock.
    previous = std::exchange(model->cached_hello, hello);
  }
  // The first hello has nothing to compare with, so it shows no notice.
  if (!previous) return;
  auto before = util::parse_semver(previous->cli.version);
  auto now = util::parse_semver(version);
  // Build metadata counts too: a rebuilt tool is a new tool.
  if (!before || !now || !(*before < *now)) return;
  // Reached only for a real step up: 1.2.0 followed by 1.3.0 shows the notice, while the same or a
  // lower version, or one that does not parse, returned above.
  if (const auto* desk = shell->notice_desk.get()) (*desk)->show_updated_notice(shell, version);
}

Task<void> check_local_service(ShellRef shell) {
  // Copies the address, so the lock lasts for this statement only and is not held across the
  // awaits below.
  std::optional<std::string> origin = lock_shell_state(*shell)->local_service_origin;
  if (!origin) co_return;
  // Taken before the first wait, so a later reload carries the ask from the start of this check,
  // not one from after the probes.
  const main_ask::App ask = app_ask_now(*shell);
  bool answered = co_await probe_health(*origin, kProbeLimit);
  if (!answered) {
    if (auto tool = cli_tool(*shell)) {
      if (auto hello = co_await cli::desktop_hello(std::move(*tool))) {
        std::optional<std::string> candidate;
        // An address counts only while the tool says the service is running. The one that has just
        // failed the probe is dropped, since asking it again would tell nothing new.
        if (hello->daemon.url && hello->daemon.running) {
          candidate = loopback_origin(*hello->daemon.url);
          if (candidate && *candidate == *origin) candidate.reset();
        }
        store_hello(shell, *hello);
        // The new address has to answer before it replaces the old one.
        if (candidate && co_await probe_health(*candidate, kProbeLimit)) {
          logs::shell_watchdog()->info("the local service moved to {}", *candidate);
          adopt_origin(*shell, *candidate, std::nullopt);
          std::optional<std::string> route;
          bool reload = false;
          {
            auto model = lock_shell_state(*shell);
            // Only a workbench on screen is loaded again, at its last path; in another space the
            // new address is just stored.
            reload = model->main_space == MainSpace::LocalWorkbench;
            route = model->local_workbench_path;
          }
          if (reload) co_await load_workbench(shell, std::move(route), ask);
          answered = true;
        }
      }
    }
  }
  std::uint32_t misses = 0;
  bool show_stopped = false;
  {
    auto model = lock_shell_state(*shell);
    if (answered) {
      model->service_misses = 0;
      co_return;
    }
    misses = ++model->service_misses;
    // The first miss is only logged. The second in a row, and each one after it, shows the stopped
    // page if the local workbench is the main space.
    show_stopped = misses >= 2 && model->main_space == MainSpace::LocalWorkbench;
  }
  logs::shell_watchdog()->warn("the local service did not answer ({} in a row)", misses);
  if (show_stopped) show_shell_page(*shell, view::ServiceStopped{});
}

namespace detail {

Task<void> run_watchdog(ShellRef shell, std::chrono::milliseconds period) {
  for (;;) {
    // The wait comes first, so the first check runs one full period after the start.
    co_await sleep_for(period);
    co_await check_local_service(shell);
  }
}

}  // namespace detail

Task<void> restart_service(ShellRef shell) {
  // Shown before the start is awaited, so the page says work is going on meanwhile.
  show_shell_page(*shell, view::ServiceStopped{.working = true});
  auto started = co_await ensure_local_service(shell);
  if (!started) {
    show_shell_page(*shell, view::ServiceStopped{.working = false,
                                                 .error = started.error().message,
                                                 .error_detail = started.error().detail});
    co_return;
  }
  // An attached or unknown outcome goes on to the workbench as well, but is not recorded as a
  // restart.
  if (started->outcome == "started" || started->outcome == "restarted") {
    record_usage(*shell, telemetry::DaemonRestarted{});
  }
  std::optional<std::string> route = lock_shell_state(*shell)->local_workbench_path;
  co_await load_workbench(shell, std::move(route));
}

LocalServiceReach boot_service_reach() {
  return LocalServiceReach{
      .probe = [](std::string origin, std::chrono::milliseconds limit) -> Task<bool> {
        return probe_health(std::move(origin), limit);
      },
      .ensure = [](ShellRef shell) { return ensure_local_service(std::move(shell)); },
  };
}

}  // namespace tessellon::shell
