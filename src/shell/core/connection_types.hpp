#pragma once
// The connection to another machine in use and the check state of saved connections.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessellon::shell {

// The SSH port-forward child of a connection; the connection code defines it. Dropping the last
// handle ends the child.
struct Tunnel;

struct RemoteConnection {
  std::string connection_id;
  std::uint64_t attempt = 0;
  std::optional<std::string> remote_version;  // the other machine's tool version
  std::string origin;                         // its workbench through the tunnel
  std::uint16_t local_port = 0;
  std::shared_ptr<Tunnel> tunnel;
};

enum class ConnectionStep { Ssh, Cli, Daemon, Tunnel };

// Log lines name a step "Ssh", "Cli", "Daemon" or "Tunnel".
constexpr std::string_view step_log_name(ConnectionStep step) {
  switch (step) {
    case ConnectionStep::Ssh:
      return "Ssh";
    case ConnectionStep::Cli:
      return "Cli";
    case ConnectionStep::Daemon:
      return "Daemon";
    case ConnectionStep::Tunnel:
      break;
  }
  return "Tunnel";
}

// Why a connect or a check failed: the text shown to the user and the step it failed at.
struct ConnectFailure {
  std::string message;
  ConnectionStep step = ConnectionStep::Ssh;
  friend bool operator==(const ConnectFailure&, const ConnectFailure&) = default;
};

struct ConnectionStatus {
  enum class State { Idle, Checking, Ok, Failed };
  State state = State::Idle;
  std::optional<ConnectionStep> failed_step;
  std::optional<std::string> message;
  std::optional<std::string> remote_version;
  friend bool operator==(const ConnectionStatus&, const ConnectionStatus&) = default;
};

}  // namespace tessellon::shell
