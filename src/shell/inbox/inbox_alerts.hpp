#pragma once
// The inbox listener: runs the tool's `desktop notifications --json` stream, turns each new
// entry of the six alert kinds into a desktop notification while the setting allows it and the
// app is not in front, and starts the stream again after a back-off when it ends. Logs under
// tessellon_desktop_lib::shell::inbox_alerts.

#include <chrono>
#include <functional>
#include <utility>

#include "cli/notification_events.hpp"
#include "cli/stream_runner.hpp"
#include "runtime/task.hpp"
#include "shell/core/shell.hpp"
#include "shell/inbox/inbox_backoff.hpp"

namespace tessellon::shell {

struct InboxAlertsOptions {
  InboxTiming timing;
  // How the back-off waits; tests note the waits instead of sitting them out.
  std::function<Task<void>(std::chrono::steady_clock::duration)> sleep;
};

namespace detail {
Task<void> run_inbox_alerts(ShellRef shell, InboxAlertsOptions options);
}
// Never returns; dropping the task ends the stream that runs.
inline Task<void> run_inbox_alerts_with(ShellRef shell, InboxAlertsOptions options) {
  return detail::run_inbox_alerts(std::move(shell), std::move(options));
}

// One event of the stream: an alert goes to the main thread, which raises it unless the app
// is in front. Never stops the stream.
cli::Flow handle_inbox_event(const ShellRef& shell, const cli::NotificationEvent& event);

}  // namespace tessellon::shell
