#include "shell/inbox/inbox_alerts.hpp"

#include "cli/verbs.hpp"
#include "runtime/deadline.hpp"
#include "shell/boot/inbox_peer.hpp"
#include "shell/inbox/inbox_texts.hpp"
#include "shell/notice/notice.hpp"
#include "util/log_targets.hpp"
#include "util/logging.hpp"

namespace tessellon::shell {

cli::Flow handle_inbox_event(const ShellRef& shell, const cli::NotificationEvent& event) {
  const auto* created = std::get_if<cli::notification_event::Created>(&event);
  if (!created) return cli::Flow::Continue;
  if (!settings_snapshot(*shell).os_notifications) return cli::Flow::Continue;
  const cli::InboxRow& row = created->notification;
  if (!is_alert_kind(row.kind)) return cli::Flow::Continue;
  std::optional<std::string> title = inbox_title(row);
  const auto* desk = shell->notice_desk.get();
  if (!title || !desk || !*desk) return cli::Flow::Continue;
  // Whether the app is in front is the windows' answer, given on the main thread; the alerts
  // keep their order there.
  NoticeHost* host = &(*desk)->host();
  host->post([shell, host, title = std::move(*title), body = inbox_body(row.label), id = row.id] {
    if (host->app_is_in_front()) return;
    host->send_desktop_notification(title, body);
    logs::shell_inbox_alerts()->info("system notification for inbox row {}", id);
  });
  return cli::Flow::Continue;
}

Task<void> detail::run_inbox_alerts(ShellRef shell, InboxAlertsOptions options) {
  InboxBackoff backoff(options.timing);
  for (;;) {
    const auto started = std::chrono::steady_clock::now();
    if (auto tool = cli_tool(*shell)) {
      cli::EventHandler<cli::NotificationEvent> handler = [shell](cli::NotificationEvent event) {
        return handle_inbox_event(shell, event);
      };
      auto ended = co_await cli::desktop_notifications(std::move(*tool), std::move(handler));
      // An exit, whatever its status, is no news; a stream that could not run or be read is.
      if (!ended) {
        logs::shell_inbox_alerts()->info("inbox alerts: the listener stopped ({})",
                                         cli::cli_error_text(ended.error()));
      }
    }
    const auto ran = std::chrono::steady_clock::now() - started;
    const auto wait = backoff.after_run(ran);
    if (options.sleep) {
      co_await options.sleep(wait);
    } else {
      co_await sleep_for(wait);
    }
  }
}

Task<void> run_inbox_alerts(ShellRef shell) {
  InboxAlertsOptions options;
  co_await run_inbox_alerts_with(std::move(shell), std::move(options));
}

}  // namespace tessellon::shell
