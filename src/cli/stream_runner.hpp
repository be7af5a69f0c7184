#pragma once
// Runs a verb that reports as it goes: every line of its standard output is one JSON event,
// handed to the caller's handler at once. The run ends when the output ends, when the handler has
// what it needs, when the caller cancels, or when the deadline passes.

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_error.hpp"
#include "cli/tool.hpp"
#include "runtime/channels.hpp"
#include "util/json_reader.hpp"
#include "util/logging.hpp"

namespace tessellon::cli {

enum class Flow { Continue, Stop };

struct StreamRun {
  OneShotReceiver cancel;  // a default receiver never fires
  std::optional<std::chrono::milliseconds> timeout;
  CliTool tool;
  std::vector<std::string> args;
};

// Gets each line of output, trimmed and not empty.
using LineHandler = std::function<Flow(std::string_view line)>;

// The line-level runner. Fails only with Spawn, Io, TimedOut or Cancelled; the exit status is
// the caller's to judge. On success `stdout` is empty.
namespace detail {
Task<std::expected<CliOutput, CliError>> stream_lines(StreamRun run, LineHandler on_line);
}
// Takes its arguments by value and hands them on by move (see run_tool).
inline Task<std::expected<CliOutput, CliError>> stream_lines(StreamRun run, LineHandler on_line) {
  return detail::stream_lines(std::move(run), std::move(on_line));
}

namespace detail {
// Warnings about skipped lines, counted per command: the first is logged at once, later ones at
// most once a second with their count, and what is left when a run ends is logged then.
void warn_skipped_line(const std::string& label, std::string_view reason);
void warn_dropped_lines(const std::string& label, std::size_t count);
}

// Reads each line with `reader` (Json -> JsonResult<Event>) and hands the event to `handler`
// (Event -> Flow). A line that is not an event is skipped with a warning.
template <class Reader, class Handler>
Task<std::expected<CliOutput, CliError>> stream_tool(StreamRun run, Reader reader,
                                                     Handler handler) {
  const std::string label = command_label(run.args);
  LineHandler on_line = [&](std::string_view line) {
    auto json = util::parse_json(line);
    if (!json) {
      detail::warn_skipped_line(label, json.error());
      return Flow::Continue;
    }
    auto event = reader(*json);
    if (!event) {
      detail::warn_skipped_line(label, event.error());
      return Flow::Continue;
    }
    return handler(std::move(*event));
  };
  co_return co_await stream_lines(std::move(run), std::move(on_line));
}

}  // namespace tessellon::cli
