#include "cli/stream_runner.hpp"

#include <fmt/format.h>

#include <variant>

#include <map>
#include <mutex>

#include "cli/line_reader.hpp"
#include "cli/skipped_lines.hpp"
#include "cli/reply_reader.hpp"
#include "cli/tool_runner.hpp"
#include "runtime/deadline.hpp"
#include "util/utf8.hpp"

namespace tessellon::cli {
namespace {

using namespace asio::experimental::awaitable_operators;
using LineResult = std::expected<std::optional<std::string>, error_code>;

// Reads what is left of a stream and drops it, so that the tool never blocks on a full pipe.
Task<void> copy_stream_task(std::unique_ptr<process::Pipe> pipe) {
  std::function<bool(std::string_view)> drop = [](std::string_view) { return true; };
  co_await read_pipe_chunks(*pipe, std::move(drop));
}

// Finishes a run that the handler stopped while the tool still ran: its output is read and
// dropped so it never blocks, and it is killed when the run's deadline passes. When it ends,
// the readers stop and what is left of the tool's group is killed with `child`.
Task<void> stream_task(process::Child child, std::unique_ptr<process::Pipe> rest,
                       [[maybe_unused]] Drain err, Deadline deadline) {
  // `err` is only held: its task keeps draining standard error until this task ends.
  const Executor ex = co_await asio::this_coro::executor;
  ScopedTask copier;
  if (rest) copier = spawn(ex, copy_stream_task(std::move(rest)));
  auto waited = co_await (child.wait() || deadline.wait());
  if (waited.index() == 1) co_await stop_tool_child(child);
}

// One line, or the end when none completes within the grace after the exit.
Task<LineResult> line_within_grace(LineReader& reader) {
  auto r = co_await (reader.wait_line() || sleep_for(kCollectWait));
  if (r.index() == 1) co_return std::optional<std::string>{};
  if (auto waited = std::get<0>(std::move(r)); !waited) co_return std::unexpected(waited.error());
  co_return reader.take_line();
}

// The counts of skipped lines, per command and kind, shared by every run of the process.
class SkipCounts {
 public:
  static SkipCounts& instance() {
    static SkipCounts* counts = new SkipCounts();  // never destroyed: runs may log at exit
    return *counts;
  }
  std::optional<SkippedLines::Report> skipped(const std::string& key, std::string_view reason,
                                              std::size_t lines) {
    std::lock_guard lock(mu_);
    return by_key_.try_emplace(key).first->second.skipped(reason, lines);
  }
  std::optional<SkippedLines::Report> flush(const std::string& key) {
    std::lock_guard lock(mu_);
    const auto found = by_key_.find(key);
    if (found == by_key_.end()) return std::nullopt;
    return found->second.flush();
  }

 private:
  std::mutex mu_;
  // A handful of commands stream: this stays small.
  std::map<std::string, SkippedLines> by_key_;
};

std::shared_ptr<spdlog::logger> skip_log() {
  return logging::get("tessellon_desktop_lib::cli::runner");
}

std::string long_lines_key(const std::string& label) {
  return label + "\nlong";
}

void log_not_events(const std::string& label, const SkippedLines::Report& report) {
  if (report.count == 1) {
    skip_log()->warn("`tessellon {}`: skipped a line that is not an event ({})", label,
                             report.reason);
  } else {
    skip_log()->warn("`tessellon {}`: skipped {} lines that are not events (the last: {})",
                             label, report.count, report.reason);
  }
}

void log_long_lines(const std::string& label, const SkippedLines::Report& report) {
  skip_log()->warn(
      "`tessellon {}`: skipped {} longer than {} bytes", label,
      report.count == 1 ? std::string("a line") : fmt::format("{} lines", report.count),
      kLineLimit);
}

// Logs what the run's counts still hold when it ends.
struct SkipReportAtEnd {
  const std::string& label;
  ~SkipReportAtEnd() {
    if (auto due = SkipCounts::instance().flush(label)) log_not_events(label, *due);
    if (auto due = SkipCounts::instance().flush(long_lines_key(label))) log_long_lines(label, *due);
  }
};

}  // namespace

namespace detail {
void warn_skipped_line(const std::string& label, std::string_view reason) {
  if (auto due = SkipCounts::instance().skipped(label, reason, 1)) log_not_events(label, *due);
}

void warn_dropped_lines(const std::string& label, std::size_t count) {
  if (auto due = SkipCounts::instance().skipped(long_lines_key(label), "", count)) {
    log_long_lines(label, *due);
  }
}
}  // namespace detail

Task<std::expected<CliOutput, CliError>> detail::stream_lines(StreamRun run, LineHandler on_line) {
  const Executor ex = co_await asio::this_coro::executor;
  const std::string label = command_label(run.args);
  const SkipReportAtEnd skip_report{label};
  auto timed_out = [&]() -> CliError {
    return error::TimedOut{command_label(run.args),
                           run.timeout.value_or(std::chrono::milliseconds{})};
  };
  // The limit and the cancel cover the start too; the start that loses kills its child.
  Deadline deadline(run.timeout);
  auto started = co_await (spawn_tool(ex, run.tool, run.args, std::nullopt, false) ||
                           run.cancel.wait() || deadline.wait());
  if (started.index() == 1) co_return std::unexpected(CliError(error::Cancelled{}));
  if (started.index() == 2) co_return std::unexpected(timed_out());
  auto child = std::get<0>(std::move(started));
  if (!child) co_return std::unexpected(std::move(child.error()));
  LineReader reader(child->take_stdout());
  Drain err = spawn_pipe_drain(ex, child->take_stderr(), kStderrKeep);
  std::optional<ExitStatus> status;
  bool stopped = false;
  std::size_t dropped = 0;

  for (;;) {
    LineResult line;
    if (!status) {
      // Waiting for a line takes none: a line that arrives with the exit stays buffered.
      auto r =
          co_await (reader.wait_line() || child->wait() || run.cancel.wait() || deadline.wait());
      switch (r.index()) {
        case 0:
          if (auto waited = std::get<0>(std::move(r)); !waited) {
            line = std::unexpected(waited.error());
          } else {
            line = reader.take_line();
          }
          break;
        case 1: {
          auto waited = std::get<1>(std::move(r));
          if (!waited) co_return std::unexpected(CliError(error::Io{waited.error(), {}}));
          status = *waited;
          continue;
        }
        case 2:
          co_await stop_tool_child(*child);
          co_return std::unexpected(CliError(error::Cancelled{}));
        default:
          co_await stop_tool_child(*child);
          co_return std::unexpected(timed_out());
      }
    } else {
      auto r = co_await (line_within_grace(reader) || run.cancel.wait() || deadline.wait());
      if (r.index() == 1) co_return std::unexpected(CliError(error::Cancelled{}));
      if (r.index() == 2) co_return std::unexpected(timed_out());
      line = std::get<0>(std::move(r));
    }

    if (reader.dropped_lines() > dropped) {
      detail::warn_dropped_lines(label, reader.dropped_lines() - dropped);
      dropped = reader.dropped_lines();
    }
    if (!line) co_return std::unexpected(CliError(error::Io{line.error(), {}}));
    if (!*line) break;  // the output ended
    const std::string& text = **line;
    if (!util::is_valid_utf8(text)) {
      // One garbled line must not end a sign-in or an update: it is no event, so it goes.
      detail::warn_skipped_line(label, "not valid UTF-8");
      continue;
    }
    const std::string_view trimmed = detail::trim(text);
    if (trimmed.empty()) continue;
    if (on_line(trimmed) == Flow::Stop) {
      stopped = true;
      break;
    }
  }

  CliOutput output;
  if (status) {
    output.stderr = co_await collect_pipe(std::move(err));
    output.status = *status;
    co_return output;
  }
  if (stopped) {
    auto polled = child->try_wait();
    if (!polled) co_return std::unexpected(CliError(error::Io{polled.error(), {}}));
    if (*polled) {
      output.stderr = co_await collect_pipe(std::move(err));
      output.status = **polled;
      co_return output;
    }
    // The tool goes on by itself; the caller has what it needs.
    auto rest = reader.take_pipe();
    output.stderr = take_stream_text(err);
    spawn_detached(ex, stream_task(std::move(*child), std::move(rest), std::move(err), deadline));
    output.status = ExitStatus::exited(0);
    co_return output;
  }
  // The output ended before the exit was seen: wait for it, still within the deadline.
  auto r = co_await (child->wait() || deadline.wait());
  if (r.index() == 1) {
    co_await stop_tool_child(*child);
    co_return std::unexpected(timed_out());
  }
  auto waited = std::get<0>(std::move(r));
  if (!waited) co_return std::unexpected(CliError(error::Io{waited.error(), {}}));
  output.stderr = co_await collect_pipe(std::move(err));
  output.status = *waited;
  co_return output;
}

}  // namespace tessellon::cli
