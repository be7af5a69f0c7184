/*
 * Applies settings patches, switches telemetry, starts update checks and opens fixed links.
 * Telemetry and settings changes update the live state first and then emit the "settings" page
 * state. Both update commands go through run_update_check and differ in the mode they pass.
 */
#include "shell/settings/settings_commands.hpp"

#include <fmt/format.h>

#include <type_traits>
#include <utility>
#include <variant>

#include "cli/verbs.hpp"
#include "shell/core/maker_links.hpp"
#include "shell/core/page_state.hpp"
#include "shell/core/updates_view.hpp"
#include "shell/navigation/link_actions.hpp"
#include "shell/navigation/updates_peer.hpp"
#include "shell/notice/settings_save_report.hpp"
#include "util/logging.hpp"

namespace tessellon::shell {

Task<std::expected<void, std::string>> set_telemetry(ShellRef shell, bool enabled) {
  auto tool = cli_tool(*shell);
  // Returning here or on a failed answer leaves the tracking mode and the cached hello as they
  // were.
  if (!tool) co_return std::unexpected(tool.error());
  auto answer = co_await cli::switch_telemetry(std::move(*tool), enabled);
  if (!answer) co_return std::unexpected(cli::cli_error_text(answer.error()));
  // The tool has the last word: the mode follows its answer, not the request.
  if (shell->usage) shell->usage->set_tracking_mode(answer->enabled);
  {
    auto model = lock_shell_state(*shell);
    // The cached hello, if there is one, takes the tool's whole answer; the lock ends with this
    // block, before the page state goes out.
    if (model->cached_hello) model->cached_hello->telemetry = *answer;
  }
  emit_page_state(*shell, "settings");
  co_return std::expected<void, std::string>{};
}

// The change lambda can hold `patch` by reference because change_settings_in_background calls it
// before returning; only the snapshot travels on to the pool.
void update_settings(const ShellRef& shell, const SettingsPatch& patch) {
  // A command runs on the main thread: the save goes to the blocking pool.
  change_settings_in_background(shell, [&](Settings& live) { apply_settings_patch(live, patch); });
  emit_page_state(*shell, "settings");
  // Handed over even when unchanged, so the tool and the app agree again.
  if (patch.ui_open) {
    spawn_detached(shell->app.executor, hand_ui_preference_task(shell, *patch.ui_open));
  }
  // An absent or false field fails this comparison. The old value is not looked at, so a patch
  // that sets true again also starts a download if an update is available.
  if (patch.auto_download_updates == true &&
      std::holds_alternative<update_status::Available>(update_status_snapshot(*shell))) {
    spawn_detached(shell->app.executor, download_after_enable_task(shell));
  }
}

Task<void> check_for_updates(ShellRef shell) {
  co_await run_update_check(std::move(shell), UpdateCheckMode::Check);
}

Task<void> download_update(ShellRef shell) {
  // `shell` is copied into the check rather than moved, since the log line below still needs it.
  const UpdateStatus status =
      co_await run_update_check(shell, UpdateCheckMode::Download);
  logging::get("tessellon_desktop_lib::commands")
      ->info("download from Settings: {}", check_end_text(*shell, status));
}

// Matches whole names only, so the caller's text never becomes an address; an unknown name records
// nothing and opens nothing.
std::expected<void, std::string> open_link(Shell& shell, std::string_view link) {
  if (link == "telemetry") {
    record_usage(shell, telemetry::LinkOpened{telemetry::LinkKind::Docs});
    open_in_browser(shell, std::string(kTelemetryDocsUrl));
    return {};
  }
  if (link == "download") {
    record_usage(shell, telemetry::LinkOpened{telemetry::LinkKind::Download});
    open_in_browser(shell, std::string(kDownloadUrl));
    return {};
  }
  return std::unexpected(fmt::format("unknown link {}", link));
}

}  // namespace tessellon::shell
