#pragma once
// Two verbs in one SSH connection to another machine: one remote script runs the hello, prints a
// marker line and waits on its standard input for a go word before it starts the local service
// there. The caller checks the hello's protocol in between; dropping the session instead closes
// the script's input and kills the SSH client, so the second verb never runs.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/cli_error.hpp"
#include "cli/hello_reply.hpp"
#include "cli/service_replies.hpp"
#include "cli/tool.hpp"
#include "cli/tool_runner.hpp"

namespace tessellon::cli {

inline constexpr std::string_view kSessionMarker = "--tessellon-next--";
inline constexpr std::string_view kSessionGoWord = "go";
// The most output before the marker, the marker line included.
inline constexpr std::size_t kFirstAnswerLimit = 1048576;

// The remote script; its words come from the two verbs' fixed argument lists.
std::expected<std::string, CliError> remote_session_script(const std::vector<std::string>& first,
                                                           const std::vector<std::string>& second);

// Reads the script's standard output up to the marker line, as bytes arrive. A line counts as the
// marker when it equals it after trimming; everything before that line is the first answer.
class FirstAnswerScanner {
 public:
  struct NeedMore {};
  struct Marker {
    std::string answer;  // the bytes before the marker line
    std::string rest;    // bytes already read past it
  };
  struct Overflow {};  // more than the limit before the marker
  struct EarlyEnd {
    std::string output;  // everything read: the output ended without a marker
  };
  using Outcome = std::variant<NeedMore, Marker, Overflow, EarlyEnd>;

  explicit FirstAnswerScanner(std::size_t limit = kFirstAnswerLimit) : limit_(limit) {}

  Outcome feed(std::string_view bytes);
  // The output ended: a last line without its line end may still be the marker.
  Outcome end();

 private:
  std::size_t limit_;
  std::string buffer_;
  std::size_t line_start_ = 0;  // where the line being read begins
  std::size_t scanned_ = 0;     // bytes already searched for a line end
};

struct SessionLimits {
  // Up to the marker; the same again for the exit when the output ends before it.
  std::chrono::milliseconds first_answer{};
  // From the go word to the exit.
  std::chrono::milliseconds second_answer{};
};
// The two verbs' own limits (20 s and 60 s); tests pass shorter ones.
SessionLimits session_limits();

// An open session, between the two halves. Owned by one caller and used once. A default one
// holds nothing (the shape a result needs before it is set).
class RemoteSession {
 public:
  RemoteSession() = default;
  RemoteSession(RemoteSession&&) noexcept = default;
  RemoteSession& operator=(RemoteSession&&) noexcept = default;

  // The SSH client's process id; -1 for a session that holds nothing.
  pid_t ssh_pid() const { return child_ ? child_->pid() : -1; }

 private:
  friend class RemoteSessionDriver;
  RemoteSession(process::Child child, std::unique_ptr<process::Pipe> in,
                std::unique_ptr<process::Pipe> out, std::string held, Drain err,
                SessionLimits limits)
      : child_(std::move(child)),
        stdin_(std::move(in)),
        stdout_(std::move(out)),
        held_(std::move(held)),
        stderr_(std::move(err)),
        limits_(limits) {}

  // Declared first, destroyed last: the script's input closes before the client is killed.
  std::optional<process::Child> child_;
  std::unique_ptr<process::Pipe> stdin_;
  std::unique_ptr<process::Pipe> stdout_;
  std::string held_;  // output read past the marker line
  Drain stderr_;
  SessionLimits limits_;
};

struct RemoteHello {
  DesktopHello hello;
  RemoteSession session;
};

namespace detail {
Task<std::expected<RemoteHello, CliError>> remote_hello_session(CliTool tool, SessionLimits limits);
Task<std::expected<DaemonStartResult, CliError>> remote_continue_start(RemoteSession session);
}  // namespace detail

// Starts the session on `tool.ssh_target` and reads the hello. A tool without an SSH target is
// refused with `Io` and nothing starts.
inline Task<std::expected<RemoteHello, CliError>> remote_hello_session(
    CliTool tool, SessionLimits limits = session_limits()) {
  return detail::remote_hello_session(std::move(tool), limits);
}

// Sends the go word and reads the service start's answer.
inline Task<std::expected<DaemonStartResult, CliError>> remote_continue_start(
    RemoteSession session) {
  return detail::remote_continue_start(std::move(session));
}

}  // namespace tessellon::cli
