/*
 * Picks the local port for a connect and tries to win back a saved port that an old ssh forward
 * still holds. reserve_connect_port reserves first and compares the result with the saved port; a
 * mismatch together with a recorded pid leads to clear_stale_forward. That has
 * end_leftover_forward identify and kill the process, polls until the port can be held, and
 * reserves again. When no process was killed, the port reserved first is kept.
 */
#include "shell/connections/stale_forward.hpp"

#include <fmt/format.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <iterator>

#include "runtime/deadline.hpp"
#include "util/logging.hpp"
#include "util/unique_fd.hpp"

namespace tessellon::shell {
namespace {

constexpr std::string_view kConnectionsLog = "tessellon_desktop_lib::shell::connections";
constexpr std::string_view kRemoteLog = "tessellon_desktop_lib::remote";

// Signal 0 delivers nothing and only tests whether the process can still be signalled.
bool signal_through(int pidfd, int signal) {
  return ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
}

// A file that cannot be opened gives an empty string, which yields no words and so never matches a
// forward.
std::string read_command_line(std::uint32_t pid) {
  std::ifstream in(fmt::format("/proc/{}/cmdline", pid), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Success does not mean the requested port was obtained, so a caller that cares must compare
// port(). The system's error goes to the log, and the user gets the plain text.
std::expected<ReservedPort, ConnectFailure> reserve_or_fail(std::optional<std::uint16_t> port) {
  auto reserved = reserve_local_port(port);
  if (!reserved) {
    logging::get(kConnectionsLog)->warn("no free local port: {}", reserved.error().message());
    return std::unexpected(no_free_port_error());
  }
  return std::move(*reserved);
}

}  // namespace

ConnectFailure no_free_port_error() {
  return {"This computer has no free local port. Try again.", ConnectionStep::Tunnel};
}

// Runs of separators produce no empty words: "ssh", NUL, "-N", two spaces, "-L" gives three words.
std::vector<std::string> command_line_words(std::string_view raw) {
  std::vector<std::string> words;
  std::string word;
  for (char c : raw) {
    if (c == '\0' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // collected.
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

bool is_leftover_forward(const std::vector<std::string>& words, std::uint16_t local_port) {
  const std::string forward = fmt::format("127.0.0.1:{}:127.0.0.1:", local_port);
  bool no_command = false;
  bool forwards = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "-N") no_command = true;
    if (words[i] == "-L" && i + 1 < words.size() && words[i + 1].starts_with(forward)) {
      forwards = true;
    }
  }
  return no_command && forwards;
}

bool end_leftover_forward(std::uint32_t pid, std::uint16_t local_port) {
  // The upper bound keeps the cast to the signed pid_t from going negative.
  if (pid < 2 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
  const util::UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
  if (pidfd.get() < 0) return false;
  const std::vector<std::string> words = command_line_words(read_command_line(pid));
  // The pidfd still names a live process only if the command line read was that process's own:
  // its pid cannot have been given to another one while it lives.
  if (!signal_through(pidfd.get(), 0)) return false;
  if (!is_leftover_forward(words, local_port)) return false;
  logging::get(kRemoteLog)->warn("ending the forward a previous run left on local port {}",
                                 local_port);
  return signal_through(pidfd.get(), SIGKILL);
}

namespace detail {

Task<std::expected<ReservedPort, ConnectFailure>> clear_stale_forward(Connection connection,
                                                                      ReservedPort obtained,
                                                                      PortWaitTiming timing) {
  if (!connection.tunnel_pid || !connection.local_port) co_return std::move(obtained);
  const std::uint16_t saved = *connection.local_port;
  if (!end_leftover_forward(*connection.tunnel_pid, saved)) co_return std::move(obtained);
  // The kill does not free the port at once. The default timing allows 50 tries 10 ms apart, about
  // half a second; running out of tries is no error, and the reservation below is still attempted.
  for (int attempt = 0; attempt < timing.tries; ++attempt) {
    if (hold_local_port(saved)) break;  // free now; the probe socket closes at once
    co_await sleep_for(timing.pause);
  }
  // From here the first port is given up: if the new reservation fails, that failure is returned,
  // with no way back to `obtained`.
  obtained.close();
  co_return reserve_or_fail(saved);
}

Task<std::expected<ReservedPort, ConnectFailure>> reserve_connect_port(Connection connection,
                                                                       PortWaitTiming timing) {
  auto reserved = reserve_or_fail(connection.local_port);
  if (!reserved) co_return std::unexpected(std::move(reserved.error()));
  // With 5000 saved and 41000 reserved, the saved port counts as busy. A saved 0 is excluded
  // because the reserved port would differ from it without anything being busy.
  const bool saved_port_busy = connection.local_port && *connection.local_port != 0 &&
                               reserved->port() != *connection.local_port;
  if (saved_port_busy && connection.tunnel_pid && *connection.tunnel_pid >= 2) {
    ReservedPort obtained = std::move(*reserved);
    auto cleared = co_await shell::clear_stale_forward(std::move(connection), std::move(obtained), timing);
    co_return cleared;
  }
  co_return std::move(*reserved);
}

}  // namespace detail
}  // namespace tessellon::shell
