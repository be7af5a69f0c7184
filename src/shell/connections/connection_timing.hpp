#pragma once
// The waits and limits of connections to other machines. The app runs with the defaults; tests
// set shorter ones for the whole process.

#include "cli/remote_session.hpp"
#include "shell/connections/forwarded_check.hpp"
#include "shell/connections/keep_alive_machine.hpp"

namespace tessellon::shell {

struct ConnectTiming {
  cli::SessionLimits session = cli::session_limits();
  ForwardCheckTiming forward;
};

struct ConnectionTiming {
  ConnectTiming connect;
  keep_alive::Timing keep_alive;
};

ConnectionTiming connection_timing();
void set_connection_timing(const ConnectionTiming& timing);

}  // namespace tessellon::shell
