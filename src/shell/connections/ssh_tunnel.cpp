/*
 * Runs ssh as a child process that does nothing but forward a port, and keeps it in a shared
 * record until it is stopped or the record is destroyed. spawn_tunnel builds the arguments, starts
 * the child and attaches a drain to its standard error before the record takes over both.
 * Stopping, polling and reading the exit output then work on that record, and they meet at the
 * child slot behind its lock, where an empty slot means the forward was stopped.
 */
#include "shell/connections/ssh_tunnel.hpp"

#include <fmt/format.h>

#include "cli/ssh_route.hpp"
#include "runtime/deadline.hpp"
#include "util/text.hpp"

namespace tessellon::shell {
namespace {

using namespace std::chrono_literals;

constexpr auto kExitOutputWait = 200ms;
constexpr auto kExitOutputPoll = 20ms;

}  // namespace

Tunnel::Tunnel(process::Child c, cli::Drain err, std::uint16_t port)
    : child("tunnel"), capture(std::move(err)), local_port(port) {
  // Read before the next line moves the child away; a pid that is not positive leaves `pid` empty.
  if (c.pid() > 0) pid = static_cast<std::uint32_t>(c.pid());
  *child.lock() = std::move(c);
}

Tunnel::~Tunnel() {
  stop_tunnel(*this);
}

// ExitOnForwardFailure makes ssh exit when the port cannot be bound, since with "-N" it would
// otherwise stay connected and forward nothing. The keep-alive settings give up on a silent peer
// after about 15 x 3 = 45 seconds. Without connection sharing the forward lives in this very
// process, so killing the child ends it. is_leftover_forward looks for "-N" and the "-L" pair in
// this form, so change both together.
std::vector<std::string> tunnel_args(std::string_view target, std::uint16_t local_port,
                                     std::uint16_t remote_port) {
  std::vector<std::string> args = {"-N",
                                   "-o",
                                   "BatchMode=yes",
                                   "-o",
                                   "ConnectTimeout=10",
                                   "-o",
                                   "ExitOnForwardFailure=yes",
                                   "-o",
                                   "ServerAliveInterval=15",
                                   "-o",
                                   "ServerAliveCountMax=3",
                                   "-o",
                                   "ControlMaster=no",
                                   "-o",
                                   "ControlPath=none",
                                   "-o",
                                   "LogLevel=ERROR",
                                   "-L",
                                   fmt::format("127.0.0.1:{}:127.0.0.1:{}", local_port, remote_port)};
  for (auto& word : cli::ssh_destination_args(target)) args.push_back(std::move(word));
  return args;
}

Task<std::expected<std::shared_ptr<Tunnel>, error_code>> spawn_tunnel(
    Executor ex, std::string program, std::optional<std::string> path, std::string target,
    std::uint16_t local_port, std::uint16_t remote_port) {
  process::Command command;
  command.program = program;
  command.args = tunnel_args(target, local_port, remote_port);
  if (path) command.set_env("PATH", *path);
  command.in = process::Stdio::Null;
  command.out = process::Stdio::Null;
  command.err = process::Stdio::Pipe;
  // The record owns ssh's group: what ssh starts (a proxy command) ends with the forward.
  command.new_session = true;
  command.kill_group = true;
  auto child = co_await process::spawn(ex, std::move(command));
  if (!child) co_return std::unexpected(child.error());
  // The pipe must leave the child before the child is moved into the record.
  cli::Drain capture = cli::spawn_pipe_drain(ex, child->take_stderr(), cli::kStderrKeep);
  co_return std::make_shared<Tunnel>(std::move(*child), std::move(capture), local_port);
}

void stop_tunnel(Tunnel& tunnel) {
  // Declared outside the block so that the child is dropped after the lock is released. Emptying
  // the slot makes a repeated call, such as the destructor's, find nothing to kill.
  std::optional<process::Child> taken;
  {
    auto child = tunnel.child.lock();
    taken = std::exchange(*child, std::nullopt);
    if (taken) taken->kill();
  }
  // Dropping the child hands it to the background reaper; nothing waits here.
}

bool tunnel_has_ended(Tunnel& tunnel) {
  auto child = tunnel.child.lock();
  if (!*child) return true;
  auto polled = (*child)->try_wait();
  return !polled || polled->has_value();
}

Task<std::string> detail::tunnel_exit_output(std::shared_ptr<Tunnel> tunnel) {
  // Stays false for an empty slot, so a stopped forward yields no text although tunnel_has_ended
  // reports it as ended.
  bool exited = false;
  {
    auto child = tunnel->child.lock();
    if (*child) {
      auto polled = (*child)->try_wait();
      exited = !polled || polled->has_value();
    }
  }
  if (!exited) co_return std::string();
  const auto deadline = std::chrono::steady_clock::now() + kExitOutputWait;
  // The child may be gone while its last output is still being drained. At 20 ms a poll this makes
  // about ten rounds, then takes whatever has arrived.
  while (tunnel->capture.task.valid() && !tunnel->capture.task.finished() &&
         std::chrono::steady_clock::now() < deadline) {
    co_await sleep_for(kExitOutputPoll);
  }
  co_return std::string(util::trim(cli::take_stream_text(tunnel->capture)));
}

}  // namespace tessellon::shell
