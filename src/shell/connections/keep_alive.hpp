#pragma once
// The keep-alive task of a connection in use: one runs per successful connect, watches the
// tunnel and the forwarded service, and reconnects on the same local port when it can. It ends
// as soon as the context epoch moves past the attempt that made the connection.

#include <cstdint>

#include "shell/core/shell.hpp"

namespace tessellon::shell {

// Spawns `keep_connection_alive` for the attempt; `mark_connected` is its only caller.
void spawn_keep_alive(const ShellRef& shell, std::uint64_t attempt);

}  // namespace tessellon::shell
