#pragma once
// Switching `main` between This machine and another machine. `connect_to` (connections_peer.hpp)
// is the entry; these are its parts, which the keep-alive and the connection list share.
//
// Every switch bumps the context epoch; an attempt's id is the value its own bump produced, and
// whoever finishes an attempt acts only while the epoch still equals it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/connection_types.hpp"
#include "shell/core/settings.hpp"
#include "shell/core/shell.hpp"

namespace tessellon::shell {

inline constexpr std::size_t kStatusMessageChars = 1000;

// The first saved connection with exactly this id.
std::optional<Connection> find_connection(const std::vector<Connection>& connections,
                                          std::string_view id);

// A connect or check that worked (the version only when not empty), one that failed (the text cut
// to its first 1000 characters, none when empty), and a check at `step`.
ConnectionStatus status_ok(std::optional<std::string> version);
ConnectionStatus status_failed(const ConnectFailure& failure);
ConnectionStatus status_checking(ConnectionStep step);
// Stores the status and tells This machine's workbench page when it shows.
void store_connection_status(const ShellRef& shell, const std::string& id,
                             ConnectionStatus status);

// Starts a new attempt for `id` that answers `request`: bumps the epoch (ending older work) and
// drops the connection in use. Gives the attempt's id; none, with nothing changed, once a newer
// request for `main` came.
std::optional<std::uint64_t> begin_requested_attempt(Shell& shell, const std::string& id,
                                                     const MainRequestHold& request);
// True, and the attempt no longer counts as running, while it is still the current one.
bool end_connect_attempt(Shell& shell, std::uint64_t attempt);
// Stores a finished connect, remembers it in the settings, publishes the list and starts the
// keep-alive. False, and the tunnel ends, when a newer switch happened meanwhile.
bool mark_connected(const ShellRef& shell, const Connection& connection, RemoteConnection remote,
                    std::uint64_t attempt);

}  // namespace tessellon::shell
