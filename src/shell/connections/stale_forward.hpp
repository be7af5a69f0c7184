#pragma once
// A forward that a previous run of the app left behind may still hold a connection's saved local
// port. Before a connect, such a leftover is recognised by its command line, ended, and the port
// taken back once it is free.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/task.hpp"
#include "shell/connections/local_port.hpp"
#include "shell/core/connection_types.hpp"
#include "shell/core/settings.hpp"

namespace tessellon::shell {

// "This computer has no free local port. Try again.", at step Tunnel.
ConnectFailure no_free_port_error();

// The words of a process's command line as /proc gives it (arguments separated by NUL bytes),
// each argument further split at white space.
std::vector<std::string> command_line_words(std::string_view raw);

// True when the words hold "-N" and a "-L" directly followed by a forward from 127.0.0.1 at
// `local_port` to 127.0.0.1: the forward this app starts.
bool is_leftover_forward(const std::vector<std::string>& words, std::uint16_t local_port);

// Ends the process `pid` when it is this app's forward from `local_port`. Only pids from 2 to
// 2147483647 are looked at. The process is pinned by a pidfd before its command line is read and
// is signalled through that pidfd, so a pid that now names another process is never signalled.
// True when the kill signal was sent.
bool end_leftover_forward(std::uint32_t pid, std::uint16_t local_port);

struct PortWaitTiming {
  int tries = 50;
  std::chrono::milliseconds pause{10};
};

namespace detail {
Task<std::expected<ReservedPort, ConnectFailure>> clear_stale_forward(Connection connection,
                                                                      ReservedPort obtained,
                                                                      PortWaitTiming timing);
Task<std::expected<ReservedPort, ConnectFailure>> reserve_connect_port(Connection connection,
                                                                       PortWaitTiming timing);
}  // namespace detail

// After the saved port was found busy: ends the leftover forward that holds it, if that is what
// holds it, waits for the port, and reserves it again (another free port when it stays busy).
// Any doubt keeps `obtained`.
inline Task<std::expected<ReservedPort, ConnectFailure>> clear_stale_forward(
    Connection connection, ReservedPort obtained, PortWaitTiming timing = {}) {
  return detail::clear_stale_forward(std::move(connection), std::move(obtained), timing);
}

// The local port of a connect: the connection's saved port when it is free (or can be freed from
// a leftover forward of this app), else any free port.
inline Task<std::expected<ReservedPort, ConnectFailure>> reserve_connect_port(
    Connection connection, PortWaitTiming timing = {}) {
  return detail::reserve_connect_port(std::move(connection), timing);
}

}  // namespace tessellon::shell
