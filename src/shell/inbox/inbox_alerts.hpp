#pragma once
// The inbox listener: runs the tool's `desktop notifications --json` stream, turns each new
// entry of the six alert kinds into a desktop notification while the setting allows it and the
// app is not in front, at most about one a second (inbox_gate.hpp), and starts the stream again
// after a back-off when it ends. Logs under
// tessellon_desktop_lib::shell::inbox_alerts.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "cli/notification_events.hpp"
#include "cli/stream_runner.hpp"
#include "runtime/task.hpp"
#include "shell/core/shell.hpp"
#include "shell/inbox/inbox_backoff.hpp"
#include "shell/inbox/inbox_gate.hpp"

namespace tessellon::shell {

struct InboxAlertsOptions {
  InboxTiming timing;
  InboxGateTiming gate;
  // How the back-off waits; tests note the waits instead of sitting them out.
  std::function<Task<void>(std::chrono::steady_clock::duration)> sleep;
};

// Hands the alerts of the stream to the desktop through the gate: one goes at once while the
// gate allows, the others wait for a timer, on the main thread each, unless the app is in front.
class InboxAlerter : public std::enable_shared_from_this<InboxAlerter> {
 public:
  using Now = std::function<std::chrono::steady_clock::time_point()>;
  // `now`: the gate's clock; the steady clock when empty.
  static std::shared_ptr<InboxAlerter> create(ShellRef shell, InboxGateTiming timing = {},
                                              Now now = {});
  InboxAlerter(ShellRef shell, InboxGateTiming timing, Now now);

  // From the stream's task.
  void offer(InboxAlert alert);
  // The waiting alert's timer ran out.
  void flush();

 private:
  void send(InboxGate::Send send);
  void flush_at(InboxGate::TimePoint due);

  ShellRef shell_;
  Now now_;
  std::mutex mu_;
  InboxGate gate_;        // under mu_
  ScopedTask flusher_;    // under mu_; the timer of the waiting alert
  bool flush_waiting_ = false;  // under mu_
};

namespace detail {
Task<void> run_inbox_alerts(ShellRef shell, InboxAlertsOptions options);
}
// Never returns; dropping the task ends the stream that runs.
inline Task<void> run_inbox_alerts_with(ShellRef shell, InboxAlertsOptions options) {
  return detail::run_inbox_alerts(std::move(shell), std::move(options));
}

// One event of the stream: an alert of the six kinds, while the setting allows alerts, goes to
// the alerter. Never stops the stream.
cli::Flow handle_inbox_event(const ShellRef& shell, InboxAlerter& alerter,
                             const cli::NotificationEvent& event);

}  // namespace tessellon::shell
