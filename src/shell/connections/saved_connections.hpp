#pragma once
// Changing the saved connections: adding one from the workbench page's request, removing one,
// and the in-memory check statuses that go with them.

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/task.hpp"
#include "shell/core/shell.hpp"

namespace tessellon::shell {

// Adds the connection, or refuses it, and answers the page with "tessellon:connection-added";
// an added connection is checked at once.
void add_connection(const ShellRef& shell, const std::string& request, const std::string& label,
                    const std::string& target);

namespace detail {
Task<void> remove_connection(ShellRef shell, std::string id);
}
// Removes every saved connection with this id; switches back to This machine first when it is the
// one in use.
inline Task<void> remove_connection(ShellRef shell, std::string id) {
  return detail::remove_connection(std::move(shell), std::move(id));
}

// Starts `check_connection` for the id as a task of its own.
void start_connection_check(const ShellRef& shell, std::string id);

// The id has no status and no running check any more: a check that ran for it ends.
void forget_connection_status(Shell& shell, const std::string& id);

// At quit: every check ends, those waiting for a slot too, and none starts any more.
void end_connection_checks(Shell& shell);

// Stores a status of the check `generation` of the connection, while that check is the one
// running for it, and tells This machine's workbench page. False when the status was dropped.
bool set_connection_status(const ShellRef& shell, const std::string& id,
                           std::uint64_t generation, ConnectionStatus status);

}  // namespace tessellon::shell
