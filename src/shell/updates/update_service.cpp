// Update checks, notices, the download and the install as far as this build has them: the
// tasks give the least answers their contracts allow (no check pretends to have run).

#include <chrono>

#include <fmt/format.h>

#include "cli/verbs.hpp"
#include "shell/core/maker_links.hpp"
#include "shell/core/page_state.hpp"
#include "shell/core/updates_view.hpp"
#include "shell/navigation/navigation.hpp"
#include "shell/navigation/updates_peer.hpp"
#include "shell/notice/notice.hpp"
#include "util/logging.hpp"
#include "util/semver.hpp"

namespace tessellon::shell {

namespace {

// Counted in wall-clock time against `last_update_check`, so the rule also holds for a last check
// made before a restart if that value was kept.
constexpr auto kUpdateCheckPeriod = std::chrono::seconds(900);

// Cuts the address just after its "://", so that it reads well inside a sentence. The address must
// contain "://": `find` would otherwise return npos, and npos + 3 wraps round to 2, which would
// cut two characters off the front.
std::string_view download_page_without_scheme() {
  std::string_view page = kDownloadUrl;
  page.remove_prefix(page.find("://") + 3);
  return page;
}

// What a user's check finds in a build that cannot update itself.
Notice not_configured_notice() {
  Notice notice;
  notice.title = "Updates unavailable";
  notice.body = fmt::format("This build can\u2019t update itself. Get new versions from {}.",
                            download_page_without_scheme());
  // The link needs the full address, scheme included; the shortened one is for the text alone.
  notice.link = NoticeLink{"Open downloads", notice_action::OpenUrl{std::string(kDownloadUrl)}};
  return notice;
}

}  // namespace

// True only when both texts parse and `a` ranks above `b`. Equal versions and text that is no
// version both give false, so a caller cannot tell these cases apart.
bool compare_versions(std::string_view a, std::string_view b) {
  auto va = util::parse_semver(a);
  auto vb = util::parse_semver(b);
  return va && vb && util::compare(*va, *vb) > 0;
}

Task<UpdateStatus> run_update_check(ShellRef shell, UpdateCheckMode mode) {
  // This build carries no updater: every check answers NotConfigured at once, none pretends
  // to run, and a user's check says so.
  {
    // The lock lasts to the end of this block, so the page update and the notice below run without
    // this code holding the state.
    auto model = lock_shell_state(*shell);
    model->update_status = update_status::NotConfigured{};
    model->update_working = false;
  }
  emit_page_state(*shell, "settings");
  // An automatic check stays silent, since the user did not ask for an answer.
  if (mode == UpdateCheckMode::OnDemand) show_app_notice(shell, not_configured_notice());
  co_return update_status::NotConfigured{};
}

// With no earlier check one is due at once. The same goes for a last check that lies in the
// future, as after the clock was set back: waiting for the clock to catch up could take far longer
// than the period. With a period of 900 seconds, a gap of 900 is due and one of 899 is not.
bool update_check_due(std::optional<WallTime> last_check, WallTime now) {
  if (!last_check) return true;
  if (now < *last_check) return true;
  return now - *last_check >= kUpdateCheckPeriod;
}

// Called by the timer loop and whenever `main` gains focus, so surplus calls must end here.
// `automatic_checks` is set by run_update_timer after its first wait; unless something else sets
// it, gaining focus earlier starts no check.
void maybe_check_for_updates(const ShellRef& shell) {
  {
    auto model = lock_shell_state(*shell);
    if (model->boot_phase != BootPhase::Ready || !model->automatic_checks) return;
    if (!update_check_due(model->last_update_check, std::chrono::system_clock::now())) return;
  }
  if (shell->update_check_gate.is_taken()) return;
  // The shell is passed as an argument and not captured: a coroutine keeps its parameters in its
  // own frame, while captures would live in this temporary lambda, which is gone when the
  // statement ends.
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
  // Marks the notice as one about an update; not_configured_notice leaves this flag at its
  // default.
  notice.update = true;
  return notice;
}

Task<void> download_app_update(ShellRef) {
  co_return;
}

Task<void> hold_or_restart_task(ShellRef) {
  co_return;
}

// Both failures, no tool and a refused call, end in a warning in the log, so whoever awaits this
// task does not learn of them.
Task<void> hand_ui_preference_task_impl(ShellRef shell, UiOpen value) {
  auto tool = cli_tool(*shell);
  if (!tool) {
    logging::get("tessellon_desktop_lib::shell")
        ->warn("could not hand where to open the workbench to the tool: {}", tool.error());
    co_return;
  }
  // A value other than Desktop and Browser goes to the tool as Auto.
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

// Shows the same page twice: first as working, then with the outcome as an error text. The check
// runs as OnDemand, so its notice appears besides the page. run_update_check answers NotConfigured
// here, which leads to the first branch below.
Task<void> update_app(ShellRef shell) {
  show_shell_page(*shell, view::UpdateRequired{.variant = view::UpdateRequired::Variant::App,
                                               .working = true,
                                               .progress = "Checking for a newer app\u2026"});
  const UpdateStatus status = co_await run_update_check(shell, UpdateCheckMode::OnDemand);
  std::string error;
  if (std::holds_alternative<update_status::NotConfigured>(status)) {
    error = fmt::format("This build can\u2019t update itself. Download the latest from {}.",
                        kMakerSiteLabel);
  } else if (const auto* failed = std::get_if<update_status::Failed>(&status)) {
    error = failed->message;
  } else if (const auto* failed = std::get_if<update_status::DownloadFailed>(&status)) {
    error = failed->message;
  } else {
    error = fmt::format("No newer app is available yet. Download the latest from {}.",
                        kMakerSiteLabel);
  }
  show_shell_page(*shell, view::UpdateRequired{.variant = view::UpdateRequired::Variant::App,
                                               .working = false,
                                               .error = std::move(error)});
}

std::expected<void, UpdaterFailure> install_downloaded_update(Shell&, const DownloadedUpdate&) {
  // No updater is wired in, so nothing can be installed; saying so keeps the old build honest.
  return std::unexpected(
      UpdaterFailure{UpdaterFailure::Kind::Other, {}, "this build has no updater"});
}

Task<bool> install_update_and_restart(ShellRef shell) {
  // Takes the download out of the state under one lock, so two calls cannot both install it. It is
  // not put back when the install fails: a further call returns false until a new download is
  // stored.
  auto update = std::exchange(lock_shell_state(*shell)->downloaded_update, std::nullopt);
  if (!update) co_return false;
  // This build has no updater, so the install fails and nothing restarts.
  auto installed = install_downloaded_update(*shell, *update);
  if (installed) co_return true;
  logging::get("tessellon_desktop_lib::shell::updates")
      ->error("could not install Tessellon {}: {}", update->update.version,
              installed.error().message);
  // The event carries an error code, while the full message goes to the log alone.
  record_usage(*shell, telemetry::UpdateFailed{shell->app.package_version, update->update.version,
                                               updater_error_code(installed.error())});
  co_return false;
}

}  // namespace tessellon::shell
