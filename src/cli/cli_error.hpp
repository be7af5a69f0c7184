#pragma once
// The failures of a tool run, their fixed user texts and their usage-event categories.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/tool.hpp"
#include "runtime/asio.hpp"

namespace tessellon::cli {

// The tool's own JSON error: {"error": {"code", "message", "detail"}, "id"}.
struct CliErrorPayload {
  std::string code;
  std::string message;
  std::optional<std::string> id;
  std::optional<std::string> detail;
  friend bool operator==(const CliErrorPayload&, const CliErrorPayload&) = default;
};

namespace error {
struct Spawn {
  std::string program;
  error_code error;
  // When earlier starts are stuck: the folder they wait on, which does not answer.
  std::string stuck_folder;
};
struct Io {
  error_code error;
  std::string detail;  // our own wording when the error is not the operating system's
};
struct TimedOut {
  std::string command;
  std::chrono::milliseconds timeout;
};
struct Cancelled {};
struct Failed {
  std::string command;
  std::string stderr;
  std::optional<std::int32_t> exit_code;  // none when ended by a signal
  std::optional<CliErrorPayload> payload;
};
struct BadReply {
  std::string command;
  std::string detail;
};
}  // namespace error

using CliError = std::variant<error::Spawn, error::Io, error::TimedOut, error::Cancelled,
                              error::Failed, error::BadReply>;

// The category of a failure, as written in usage events.
enum class ErrorCode {
  Timeout,
  Network,
  Offline,
  PermissionDenied,
  NotFound,
  Incompatible,
  SpawnFailed,
  InvalidResponse,
  Rejected,
  Cancelled,
  Unknown,
};
std::string_view wire_name(ErrorCode code);

// The verb of a run in a few words: at most the first two arguments, stopping before an option.
std::string command_label(const std::vector<std::string>& args);

// The failure to start `program`; one that earlier stuck starts held back names the folder
// they wait on.
CliError spawn_error(std::string program, error_code error);

std::string cli_error_text(const CliError& error);
ErrorCode cli_error_code(const CliError& error);
// The tool's own JSON error of a failed run, or null for any other failure.
const CliErrorPayload* tool_error_payload(const CliError& error);
ErrorCode classify_error_code(std::string_view code);

// An `Io` failure worded by us rather than by the operating system.
CliError io_error(std::string detail);

// The `Failed` error of a run that did not succeed, with the tool's JSON error when it printed one.
CliError parse_tool_error(const std::vector<std::string>& args, const CliOutput& output);

}  // namespace tessellon::cli
