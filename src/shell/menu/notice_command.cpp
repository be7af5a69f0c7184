/*
 * Carries out what the user does on a notice: closing it, reporting its height and following its
 * link. Each entry point first looks up the notice desk and does nothing without one. For a link,
 * the action is copied out of the shell state, the notice is cleared, a deferred notice gets its
 * turn, and only then does the action run.
 */
#include "shell/menu/notice_command.hpp"

#include <optional>
#include <variant>

#include "runtime/task.hpp"
#include "shell/core/maker_links.hpp"
#include "shell/core/updates_view.hpp"
#include "shell/menu/menu_events.hpp"
#include "shell/navigation/agents_peer.hpp"
#include "shell/navigation/browser_address.hpp"
#include "shell/navigation/link_actions.hpp"
#include "shell/navigation/updates_peer.hpp"
#include "shell/notice/notice.hpp"
#include "shell/settings/settings_commands.hpp"
#include "util/log_targets.hpp"
#include "util/logging.hpp"

namespace tessellon::shell {
namespace {

// Merges several lambdas into one callable whose overloads std::visit chooses between by the type
// held in the variant.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

// Two levels can be empty: the slot in the shell may hold nothing, or what it holds may point to
// no desk. Both give null.
NoticeDesk* desk_of(Shell& shell) {
  auto* desk = shell.notice_desk.get();
  return desk ? desk->get() : nullptr;
}

// The notice's "Download": the check that goes on to download what it finds.
Task<void> download_from_notice(ShellRef shell) {
  const UpdateStatus status =
      co_await run_update_check(shell, UpdateCheckMode::Download);
  logs::shell_notice()->info("download from the prompt: {}", check_end_text(*shell, status));
}

}  // namespace

void dismiss_notice(const ShellRef& shell) {
  if (auto* desk = desk_of(*shell)) desk->dismiss_current_notice(shell);
}

void fit_notice(const ShellRef& shell, double height) {
  if (auto* desk = desk_of(*shell)) desk->fit_notice_window(shell, height);
}

void run_notice_action(const ShellRef& shell) {
  NoticeDesk* desk = desk_of(*shell);
  if (!desk) return;
  // The action is copied because clearing the notice below would otherwise take it away. The inner
  // block ends access to the state before the desk or a window is called.
  std::optional<NoticeAction> action;
  {
    auto model = lock_shell_state(*shell);
    if (model->current_notice && model->current_notice->link) {
      action = model->current_notice->link->action;
    }
  }
  // Handled ahead of the clearing, which this action must not reach. Its handler in the visit
  // below is therefore empty and is there only because std::visit needs one for every alternative.
  if (action && std::holds_alternative<notice_action::ReviewAgents>(*action)) {
    open_agents_window(shell);
    return;
  }
  desk->clear_notice(shell);
  // Comes before the test for an action, so a notice without a link also makes room for the
  // deferred one.
  desk->show_deferred_updated_notice(shell);
  if (!action) return;
  std::visit(
      Overload{
          [&](const notice_action::OpenUrl& open) {
            // Any address other than the download page is counted as the changelog. The click is
            // recorded before the address is checked, so a refused one counts too.
            record_usage(*shell, telemetry::LinkOpened{open.url == kDownloadUrl
                                                           ? telemetry::LinkKind::Download
                                                           : telemetry::LinkKind::Changelog});
            // The changelog address may come from update data: only a safe one.
            if (!may_open_in_browser(open.url)) {
              logs::shell_notice()->warn("refused to open the notice's address in the browser");
              // The click still leads somewhere: the built-in changelog address replaces the
              // refused one.
              open_in_browser(*shell, std::string(kChangelogUrl));
              return;
            }
            open_in_browser(*shell, open.url);
          },
          [&](const notice_action::Restart&) { restart_into_update(shell); },
          [&](const notice_action::Download&) {
            spawn_detached(shell->app.executor, download_from_notice(shell));
          },
          [&](const notice_action::Retry&) {
            spawn_detached(shell->app.executor, check_for_updates(shell));
          },
          [&](const notice_action::ReviewAgents&) {},
      },
      *action);
}

}  // namespace tessellon::shell
