/*
 * Carries rows of the tool's notification stream to desktop notifications. The loop in
 * run_inbox_alerts starts the stream and waits out a back-off after each run; handle_inbox_event
 * filters the events and offers the rest to the InboxAlerter. There the gate either releases an
 * alert at once or holds it for a timer, whose flush asks the gate again. The gate and the timer
 * state are shared by the stream's task and the timer's task, so both enter through mu_.
 */
#include "shell/inbox/inbox_alerts.hpp"

#include <algorithm>

#include "cli/verbs.hpp"
#include "runtime/deadline.hpp"
#include "shell/boot/inbox_peer.hpp"
#include "shell/inbox/inbox_texts.hpp"
#include "shell/notice/notice.hpp"
#include "util/log_targets.hpp"
#include "util/logging.hpp"

namespace tessellon::shell {

std::shared_ptr<InboxAlerter> InboxAlerter::create(ShellRef shell, InboxGateTiming timing,
                                                   Now now) {
  return std::make_shared<InboxAlerter>(std::move(shell), timing, std::move(now));
}

InboxAlerter::InboxAlerter(ShellRef shell, InboxGateTiming timing, Now now)
    : shell_(std::move(shell)), now_(std::move(now)), gate_(timing) {
  if (!now_) now_ = [] { return std::chrono::steady_clock::now(); };
}

// Sends are handed on under mu_, so that they reach the main thread in the gate's order.
void InboxAlerter::offer(InboxAlert alert) {
  std::lock_guard lock(mu_);
  if (auto now = gate_.offer(std::move(alert), now_())) {
    send(std::move(*now));
  } else if (!flush_waiting_) {
    if (const auto due = gate_.due()) flush_at(*due);
  }
}

namespace {

// A weak pointer, so that a sleeping timer doesn't keep the alerter alive; if it is gone when the
// wait ends, nothing is flushed.
Task<void> flush_inbox_after(std::weak_ptr<InboxAlerter> alerter,
                             std::chrono::steady_clock::duration wait) {
  co_await sleep_for(wait);
  if (auto live = alerter.lock()) live->flush();
}

}  // namespace

// Under mu_.
void InboxAlerter::flush_at(InboxGate::TimePoint due) {
  flush_waiting_ = true;
  // The clock has moved on since the gate worked out `due`, so the difference can be negative; it
  // is then raised to zero and the flush runs without delay.
  const auto wait = std::max(due - now_(), std::chrono::steady_clock::duration::zero());
  std::weak_ptr<InboxAlerter> self = weak_from_this();
  flusher_ = spawn(shell_->app.executor, flush_inbox_after(std::move(self), wait));
}

void InboxAlerter::flush() {
  std::lock_guard lock(mu_);
  // Cleared first, because this timer is spent and flush_at sets the flag again if the gate says
  // it is still too early.
  flush_waiting_ = false;
  if (auto due = gate_.flush(now_())) {
    send(std::move(*due));
  } else if (const auto later = gate_.due()) {
    flush_at(*later);
  }
}

// Under mu_.
void InboxAlerter::send(InboxGate::Send send) {
  const auto* desk = shell_->notice_desk.get();
  if (!desk || !*desk) return;
  // Whether the app is in front is the windows' answer, given on the main thread; the alerts
  // keep their order there.
  NoticeHost* host = &(*desk)->host();
  // The lambda keeps a ShellRef beside the raw `host`, which comes from that shell's notice desk.
  // Whether the app is in front is asked when the lambda runs, not when it is posted, and an alert
  // dropped there has already passed the gate.
  host->post([shell = shell_, host, send = std::move(send)] {
    if (host->app_is_in_front()) return;
    const InboxAlert& alert = send.alert;
    host->send_replacing_notification(alert.kind, alert.title,
                                      folded_body(alert.body, send.folded));
    logs::shell_inbox_alerts()->info("system notification for inbox row {}", alert.row_id);
    if (send.folded > 0) {
      logs::shell_inbox_alerts()->info("inbox alerts: {} more came too fast for a notification "
                                       "each and were summed into this one",
                                       send.folded);
    }
  });
}

cli::Flow handle_inbox_event(const ShellRef& shell, InboxAlerter& alerter,
                             const cli::NotificationEvent& event) {
  const auto* created = std::get_if<cli::notification_event::Created>(&event);
  if (!created) return cli::Flow::Continue;
  // Read for each event, so a change of the setting takes effect on the running stream without a
  // restart.
  if (!settings_snapshot(*shell).os_notifications) return cli::Flow::Continue;
  const cli::InboxRow& row = created->notification;
  if (!is_alert_kind(row.kind)) return cli::Flow::Continue;
  std::optional<std::string> title = inbox_title(row);
  if (!title) return cli::Flow::Continue;
  alerter.offer(InboxAlert{row.kind, std::move(*title), inbox_body(row.label), row.id});
  return cli::Flow::Continue;
}

Task<void> detail::run_inbox_alerts(ShellRef shell, InboxAlertsOptions options) {
  InboxBackoff backoff(options.timing);
  // One gate for every run: a stream that restarts gets no fresh burst.
  const std::shared_ptr<InboxAlerter> alerter = InboxAlerter::create(shell, options.gate);
  for (;;) {
    const auto started = std::chrono::steady_clock::now();
    // Without a tool the run lasts next to no time and counts as a short one, so the search for it
    // is repeated at growing intervals too.
    if (auto tool = cli_tool(*shell)) {
      cli::EventHandler<cli::NotificationEvent> handler = [shell,
                                                           alerter](cli::NotificationEvent event) {
        return handle_inbox_event(shell, *alerter, event);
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
    // A given `sleep` replaces the real wait but still receives the length the back-off chose.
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
