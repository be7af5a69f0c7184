#pragma once
// One connect to another machine: the service started there over ssh, a local port forwarded to
// it, and the forward proven. It races the context epoch: a newer switch cancels it wherever it
// is, and whatever it holds (the reserved port, the ssh session, the tunnel) goes with it. A
// check of a saved connection runs the same steps on a forward of its own.

#include <optional>
#include <variant>

#include "runtime/task.hpp"
#include "shell/connections/connect_attempt.hpp"
#include "shell/connections/connection_timing.hpp"
#include "shell/connections/local_port.hpp"
#include "shell/core/connection_types.hpp"
#include "shell/core/shell.hpp"

namespace tessellon::shell {

struct ConnectCancelled {};
using ConnectResult = std::variant<RemoteConnection, ConnectFailure, ConnectCancelled>;

// Hears a check's steps as each begins: ssh once the route is ready, cli once the tool there
// answered, daemon once its protocol matched, tunnel once its service started.
class CheckSteps {
 public:
  virtual ~CheckSteps() = default;
  virtual void began(ConnectionStep step) = 0;
};

namespace detail {
Task<ConnectResult> connect_remote(ShellRef shell, Connection connection,
                                   std::optional<ReservedPort> held, std::uint64_t attempt);
Task<ConnectResult> check_remote(ShellRef shell, Connection connection, ReservedPort port,
                                 CheckSteps& steps);
}
// `held`: the local port a reconnect holds already. `attempt`: the epoch that the attempt's own
// switch made; from the first step on, any other epoch ends the attempt as cancelled, before
// its next step starts anything.
inline Task<ConnectResult> connect_remote(ShellRef shell, Connection connection,
                                          std::optional<ReservedPort> held,
                                          std::uint64_t attempt) {
  return detail::connect_remote(std::move(shell), std::move(connection), std::move(held),
                                attempt);
}

// The same steps as a check of a saved connection: on `port`, heard by `steps`, and not ended by
// a newer switch of the context; cancelling its task ends it before its next step. A `RemoteConnection` result holds the proven forward, which the
// caller ends; nothing of it is stored.
inline Task<ConnectResult> check_remote(ShellRef shell, Connection connection, ReservedPort port,
                                        CheckSteps& steps) {
  return detail::check_remote(std::move(shell), std::move(connection), std::move(port), steps);
}

}  // namespace tessellon::shell
