/*
 * Carries out what is done on the notice: dismissing it, fitting its window to a height and
 * running its link's action. Each command looks up the desk first and does nothing when there is
 * none. Running an action clears the notice before acting, except for the agents action, which
 * leaves it in place.
 */
#include "shell/notice_command.hpp"

#include <optional>
#include <variant>

#include "shell/boot_services.hpp"
#include "shell/browser_address.hpp"
#include "shell/link_actions.hpp"
#include "shell/maker_links.hpp"
#include "shell/notice.hpp"
#include "util/logging.hpp"

namespace tessellon::shell {
namespace {

// Gathers the call operators of several lambdas into one object, so that std::visit picks by
// overload resolution; the generic lambda takes the actions no other one names.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

NoticeDesk* desk_of(Shell& shell) {
  auto* desk = shell.notice_desk.get();
  return desk ? desk->get() : nullptr;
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
  // A copy, because clear_notice runs before the action is used and the state lock should not be
  // held during the calls below.
  std::optional<NoticeAction> action;
  {
    auto model = lock_shell_state(*shell);
    if (model->current_notice && model->current_notice->link) {
      action = model->current_notice->link->action;
    }
  }
  if (action && std::holds_alternative<notice_action::ReviewAgents>(*action)) {
    open_agents_window(shell);
    return;
  }
  // Runs even when the notice has no link, so the notice still goes away and a deferred one gets
  // its turn.
  desk->clear_notice(shell);
  desk->show_deferred_updated_notice(shell);
  if (!action) return;
  std::visit(Overload{
                 [&](const notice_action::OpenUrl& open) {
                   // Recorded before the address is tested, so a refused address counts as a
                   // changelog link too.
                   record_usage(*shell,
                                telemetry::LinkOpened{open.url == kDownloadUrl
                                                          ? telemetry::LinkKind::Download
                                                          : telemetry::LinkKind::Changelog});
                   // The changelog address may come from update data: only a safe one.
                   if (!may_open_in_browser(open.url)) {
                     logging::get("tessellon_desktop_lib::shell::notice")
                         ->warn("refused to open the notice's address in the browser");
                     open_in_browser(*shell, std::string(kChangelogUrl));
                     return;
                   }
                   open_in_browser(*shell, open.url);
                 },
                 [&](const auto&) {
                   // Restarting into an update and the update checks from the notice come
                   // with the update flow.
                   logging::get("tessellon_desktop_lib::shell::notice")
                       ->info("notice action not available yet");
                 },
             },
             *action);
}

}  // namespace tessellon::shell
