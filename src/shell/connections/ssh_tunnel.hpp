#pragma once
// The SSH port forward to another machine's service: an ssh child that listens on a loopback
// port here and forwards it to that service's loopback port there. The child runs in a process
// group of its own; dropping the `Tunnel` ends that group without waiting for it.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/tool_runner.hpp"
#include "runtime/child_process.hpp"
#include "runtime/named_lock.hpp"
#include "runtime/task.hpp"

namespace tessellon::shell {

struct Tunnel {
  Tunnel(process::Child child, cli::Drain capture, std::uint16_t local_port);
  ~Tunnel();
  Tunnel(const Tunnel&) = delete;
  Tunnel& operator=(const Tunnel&) = delete;

  // Taken briefly, never across a wait; may be taken under "shell state", never the reverse.
  NamedMutex<std::optional<process::Child>> child;
  std::optional<std::uint32_t> pid;
  cli::Drain capture;  // the child's standard error, its last 8192 bytes
  std::uint16_t local_port = 0;
};

// ssh's arguments for a forward from 127.0.0.1 at `local_port` to 127.0.0.1 at `remote_port` on
// the target's machine.
std::vector<std::string> tunnel_args(std::string_view target, std::uint16_t local_port,
                                     std::uint16_t remote_port);

// Starts the forward with `program` (`path` as the child's PATH when given); the operating
// system's error when the program cannot be started.
Task<std::expected<std::shared_ptr<Tunnel>, error_code>> spawn_tunnel(
    Executor ex, std::string program, std::optional<std::string> path, std::string target,
    std::uint16_t local_port, std::uint16_t remote_port);

// Sends the child the kill signal and lets it go, without waiting. Harmless when repeated.
void stop_tunnel(Tunnel& tunnel);

// True when the child has exited, was stopped, or cannot be asked.
bool tunnel_has_ended(Tunnel& tunnel);

namespace detail {
Task<std::string> tunnel_exit_output(std::shared_ptr<Tunnel> tunnel);
}

// What an ended forward wrote to its standard error, trimmed; waits up to 200 ms for the last of
// it. Empty while the forward runs or once it was stopped.
inline Task<std::string> tunnel_exit_output(std::shared_ptr<Tunnel> tunnel) {
  return detail::tunnel_exit_output(std::move(tunnel));
}

}  // namespace tessellon::shell
