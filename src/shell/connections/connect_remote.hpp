#pragma once
// One connect to another machine: the service started there over ssh, a local port forwarded to
// it, and the forward proven. It races the context epoch: a newer switch cancels it wherever it
// is, and whatever it holds (the reserved port, the ssh session, the tunnel) goes with it.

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

namespace detail {
Task<ConnectResult> connect_remote(ShellRef shell, Connection connection,
                                   std::optional<ReservedPort> held);
}
// `held`: the local port a reconnect holds already.
inline Task<ConnectResult> connect_remote(ShellRef shell, Connection connection,
                                          std::optional<ReservedPort> held) {
  return detail::connect_remote(std::move(shell), std::move(connection), std::move(held));
}

}  // namespace tessellon::shell
