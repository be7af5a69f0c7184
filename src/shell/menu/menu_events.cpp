/*
 * Carries out menu actions against the shell, its windows and the desktop. on_menu_event() reads
 * the boot phase, has menu_action_for() turn the id into an action, then visits that variant:
 * zoom, reload, settings, links and logs are handled in the call, while sign-in, connecting,
 * folder and update work is spawned on the shell's executor. Shared state is read or changed under
 * lock_shell_state(), and the guard is dropped before a window or the browser is called.
 */
#include "shell/menu/menu_events.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <type_traits>
#include <variant>

#include "runtime/task.hpp"
#include "shell/accounts/menu_peer.hpp"
#include "shell/core/maker_links.hpp"
#include "shell/menu/menu_sections.hpp"
#include "shell/menu/menu_tasks.hpp"
#include "shell/navigation/browser_address.hpp"
#include "shell/navigation/link_actions.hpp"
#include "shell/navigation/main_window.hpp"
#include "shell/navigation/navigation.hpp"
#include "shell/navigation/navigation_host.hpp"
#include "shell/navigation/updates_peer.hpp"
#include "util/log_targets.hpp"
#include "util/logging.hpp"

namespace tessellon::shell {
namespace {

std::string folder_failure(std::string_view why) {
  return fmt::format("Couldn\u2019t open the logs folder: {}", why);
}

// The folder could not be shown (no file manager, say): the text names it, so that the user can
// open it by hand.
std::string opener_failure(std::string_view why, std::string_view folder) {
  while (why.ends_with('.')) why.remove_suffix(1);
  // Trailing full stops are cut because the sentence adds its own: "No handler.." becomes "No
  // handler. The logs are in ...".
  return folder_failure(fmt::format("{}. The logs are in {}", why, folder));
}

}  // namespace

bool shell_ready(Shell& shell) {
  return lock_shell_state(shell)->boot_phase == BootPhase::Ready;
}

void set_zoom(Shell& shell, MenuHost& host, const menu_action::Zoom& zoom) {
  double factor = 1.0;
  {
    // The old factor is read and the new one stored under a single guard, so two zoom steps cannot
    // both start from the same value. The block ends before the host is called, so the page is not
    // updated with the state locked.
    auto model = lock_shell_state(shell);
    factor = next_zoom(model->zoom, zoom);
    model->zoom = factor;
  }
  host.set_main_zoom(factor);
}

void open_changelog(Shell& shell) {
  // Takes its own copy, since the guard is gone by the next line.
  std::optional<std::string> url = lock_shell_state(shell)->changelog_url;
  if (url && !may_open_in_browser(*url)) {
    logs::menu()->warn("refused to open the update's changelog address in the browser");
    url.reset();
  }
  open_in_browser(shell, url.value_or(std::string(kChangelogUrl)));
}

std::expected<void, std::string> open_log_folder(Shell& shell) {
  std::string logs;
  {
    auto model = lock_shell_state(shell);
    if (model->cached_hello) logs = model->cached_hello->paths.logs;
  }
  // An empty path covers both no hello yet and a hello that names no logs folder.
  if (logs.empty()) return std::unexpected(std::string(kLogsUnknown));
  // The path comes from the tool: only a folder, named absolutely, is handed to the desktop's
  // opener, which would otherwise run or open whatever file it names. The tool makes its logs
  // folder when it first logs, so a fresh one may not be there yet: it is made (for the user
  // only) rather than refused.
  const std::filesystem::path folder(logs);
  // Tested before anything is created, since a relative path would be made under the process's
  // current directory.
  if (!folder.is_absolute()) {
    return std::unexpected(folder_failure(fmt::format("{} is not a folder", logs)));
  }
  std::error_code ec;
  // The folder is made only when nothing is found at the path; a plain file there skips this step
  // and is turned down by the directory check below.
  if (!std::filesystem::exists(folder, ec) && g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
    return std::unexpected(
        folder_failure(fmt::format("{} could not be made: {}", logs, g_strerror(errno))));
  }
  if (!std::filesystem::is_directory(folder, ec)) {
    return std::unexpected(folder_failure(fmt::format("{} is not a folder", logs)));
  }
  GError* error = nullptr;
  // GLib hands back a string the caller must free, or null with error set. The URI form escapes
  // characters such as spaces.
  gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, &error);
  if (uri == nullptr) {
    std::string why = error ? error->message : "not a file name";
    if (error) g_error_free(error);
    return std::unexpected(folder_failure(why));
  }
  // The copy lets the GLib string be freed here, ahead of the returns below.
  std::string address(uri);
  g_free(uri);
  WindowHost* host = window_host(shell);
  if (host == nullptr) return std::unexpected(opener_failure("no desktop to open it with", logs));
  if (auto opened = host->open_external(std::move(address)); !opened) {
    return std::unexpected(opener_failure(opened.error(), logs));
  }
  return {};
}

bool report_issue(Shell& shell) {
  if (!workbench_window(shell)) return false;
  bring_main_forward(shell);
  // The script only raises an event in the page: true means the evaluation gave no error, not that
  // a report was made.
  return eval_in_webview(shell, "main", std::string(kReportProblemScript)).has_value();
}

void restart_into_update(const ShellRef& shell) {
  // The task gets a ShellRef of its own, as the caller's reference may end before the task runs.
  ShellRef owner = shell;
  spawn_detached(shell->app.executor, hold_or_restart_task(std::move(owner)));
}

void on_menu_event(const ShellRef& shell, const std::shared_ptr<MenuHost>& host,
                   std::string_view id) {
  if (!shell || !host) return;
  namespace a = menu_action;
  const Executor ex = shell->app.executor;
  MenuAction action = menu_action_for(id, shell_ready(*shell));
  // The visitor takes the action by mutable reference so that its strings can be moved into tasks.
  // Nothing has no branch and falls through; a new action type without a branch would also compile
  // and do nothing.
  std::visit(
      [&](auto& act) {
        using A = std::decay_t<decltype(act)>;
        if constexpr (std::is_same_v<A, a::SignIn>) {
          spawn_detached(ex, menu_sign_in_task(shell));
        } else if constexpr (std::is_same_v<A, a::SignOut>) {
          spawn_detached(ex, menu_sign_out_task(shell, std::move(act.organisation)));
        } else if constexpr (std::is_same_v<A, a::SignOutAll>) {
          spawn_detached(ex, menu_sign_out_all_task(shell));
        } else if constexpr (std::is_same_v<A, a::CheckUpdates>) {
          spawn_detached(ex, menu_check_updates_task(shell));
        } else if constexpr (std::is_same_v<A, a::RestartIntoUpdate>) {
          restart_into_update(shell);
        } else if constexpr (std::is_same_v<A, a::Connect>) {
          spawn_detached(ex, menu_connect_task(shell, std::move(act.connection)));
        } else if constexpr (std::is_same_v<A, a::RestoreConnectionMarks>) {
          refresh_connection_menu(shell);
        } else if constexpr (std::is_same_v<A, a::Reload>) {
          host->reload_main();
        } else if constexpr (std::is_same_v<A, a::Zoom>) {
          set_zoom(*shell, *host, act);
        } else if constexpr (std::is_same_v<A, a::OpenSettings>) {
          if (auto opened = host->open_settings_window(); !opened) {
            logs::menu()->error("could not open Settings: {}", opened.error());
          }
        } else if constexpr (std::is_same_v<A, a::CliCommand>) {
          spawn_detached(ex, menu_cli_command_task(shell));
        } else if constexpr (std::is_same_v<A, a::OpenFolder>) {
          spawn_detached(ex, menu_open_folder_task(shell));
        } else if constexpr (std::is_same_v<A, a::SpaceLocal>) {
          spawn_detached(ex, menu_space_local_task(shell));
        } else if constexpr (std::is_same_v<A, a::ManageConnections>) {
          spawn_detached(ex, menu_manage_connections_task(shell));
        } else if constexpr (std::is_same_v<A, a::OpenDocs>) {
          record_usage(*shell, telemetry::LinkOpened{telemetry::LinkKind::Docs});
          open_in_browser(*shell, std::string(kDocsUrl));
        } else if constexpr (std::is_same_v<A, a::WhatsNew>) {
          record_usage(*shell, telemetry::LinkOpened{telemetry::LinkKind::Changelog});
          open_changelog(*shell);
        } else if constexpr (std::is_same_v<A, a::ShowLogs>) {
          if (auto opened = open_log_folder(*shell); !opened) {
            spawn_detached(ex, menu_show_logs_task(shell, std::move(opened.error())));
          }
        } else if constexpr (std::is_same_v<A, a::ReportIssue>) {
          // Without a workbench page to take the report, the code hosting page opens instead, and
          // only then is a link use recorded.
          if (!report_issue(*shell)) {
            record_usage(*shell, telemetry::LinkOpened{telemetry::LinkKind::Github});
            open_in_browser(*shell, std::string(kCodeHostingUrl));
          }
        }
      },
      action);
}

}  // namespace tessellon::shell
