#pragma once
// Running the tool once: start it (here or over SSH), drain its output concurrently, feed its
// input, wait for the exit under the time limit. Judging the exit and the output is left to the
// reply rules (reply_reader.hpp); a non-zero exit is not a failure here.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_error.hpp"
#include "cli/tool.hpp"
#include "runtime/named_lock.hpp"
#include "runtime/task.hpp"

namespace tessellon::cli {

using namespace std::chrono_literals;

inline constexpr std::size_t kPipeChunk = 8192;
inline constexpr std::size_t kStderrKeep = 8192;
inline constexpr std::size_t kRemoteStdoutKeep = 1048576;
// The largest answer a local run may give; past it the run fails instead of filling memory.
inline constexpr std::size_t kAnswerLimit = 16 * 1048576;
inline constexpr auto kCollectWait = 300ms;
// How long a killed child may take to be reaped before it is left to the background reaper
// (a process stuck in the kernel does not die at once).
inline constexpr auto kStopWait = 2s;

// An SSH command line up to the remote command: the tool's extra ssh options, the bridge's own,
// then the destination (cli/ssh_route.hpp).
std::vector<std::string> ssh_base_args(const CliTool& tool);

// The arguments as one word list for the remote shell. Only words made of ASCII letters, digits
// and `-` `.` `=` `_` can be sent; any other argument makes the whole line fail (rather than
// quietly running a different command on the other machine). The error names no argument.
std::expected<std::string, std::string> remote_arg_line(const std::vector<std::string>& args);

void push_command_args(process::Command& command, const std::vector<std::string>& args);

// The environment and defaults every child of the tool gets. Each child starts in a session and
// process group of its own that its record owns: a time-out, a cancel or the end of the run
// ends whatever the tool started there too.
void set_tool_env(process::Command& command, const CliTool& tool);

// The command line of a verb, here or on another machine; not started.
std::expected<process::Command, CliError> tool_command(const CliTool& tool,
                                                       const std::vector<std::string>& args,
                                                       const std::optional<std::string>& cwd);

Task<std::expected<process::Child, CliError>> spawn_tool(Executor ex, CliTool tool,
                                                        std::vector<std::string> args,
                                                        std::optional<std::string> cwd,
                                                        bool stdin_pipe);

// Bytes read from one pipe. With `keep`, only the newest `keep` bytes are kept. With `limit`
// (a run's answer), reading stops once more than `limit` bytes came (`overflowed`) and the pipe
// is closed, so a runaway writer neither fills memory nor blocks.
struct DrainBuffer {
  std::string bytes;
  std::optional<std::size_t> keep;
  std::optional<std::size_t> limit = std::nullopt;
  bool overflowed = false;
};
// The drain task belongs to the `Drain`: when the drain is let go, its task stops and its end of
// the pipe closes, so nothing keeps reading for a run that is over.
struct Drain {
  std::shared_ptr<NamedMutex<DrainBuffer>> buffer;
  ScopedTask task;  // none without a pipe
};
Drain spawn_pipe_drain(const Executor& ex, std::unique_ptr<process::Pipe> pipe,
                       std::optional<std::size_t> keep);
// Reads `pipe` chunk by chunk to its end (or an error, or a cancel), handing each chunk to
// `take`; when `take` answers false the pipe is closed and reading stops.
Task<void> read_pipe_chunks(process::Pipe& pipe, std::function<bool(std::string_view)> take);
// Waits for the drain at most 300 ms (a background process may hold the pipe open), then
// gives what it read as text; the drain stops there.
Task<std::string> collect_pipe(Drain&& drain);
// What the drain holds now, as text, without waiting.
std::string take_stream_text(const Drain& drain);

// SIGKILL to the child (and its group) unless it has exited, then waits for its end at most
// `kStopWait`; a child that takes longer is left to the background reaper.
Task<error_code> stop_tool_child(process::Child& child);

namespace detail {
Task<std::expected<CliOutput, CliError>> run_tool(ToolRun run);
Task<std::expected<void, CliError>> run_tool_ok(ToolRun run);
}  // namespace detail

// The entry points take their request by value and hand it to the coroutine by move: g++ 12
// destroys a temporary passed straight to a coroutine twice, so coroutines never get one.
inline Task<std::expected<CliOutput, CliError>> run_tool(ToolRun run) {
  return detail::run_tool(std::move(run));
}
// A run whose output does not matter: success is all that is asked.
inline Task<std::expected<void, CliError>> run_tool_ok(ToolRun run) {
  return detail::run_tool_ok(std::move(run));
}

}  // namespace tessellon::cli
