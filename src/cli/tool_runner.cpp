#include "cli/tool_runner.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/write.hpp>
#include <variant>

#include "cli/ssh_route.hpp"
#include "runtime/deadline.hpp"
#include "util/utf8.hpp"

namespace tessellon::cli {
namespace {

using namespace asio::experimental::awaitable_operators;

constexpr std::string_view kRemoteTemplate = R"(sh -c 'exec "${{SHELL:-sh}}" -lc "tessellon {}"')";

// The most a pipe holds here (/proc/sys/fs/pipe-max-size).
constexpr std::size_t kPipeMostHeld = 1 << 20;

bool remote_safe(std::string_view arg) {
  if (arg.empty()) return false;
  for (char c : arg) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '=' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Adds a chunk to `buffer`, keeping its newest `keep` bytes; false (and `overflowed`) past its
// `limit`.
bool take_chunk(DrainBuffer& buffer, const char* data, std::size_t n) {
  if (buffer.limit && buffer.bytes.size() + n > *buffer.limit) {
    buffer.overflowed = true;
    return false;
  }
  buffer.bytes.append(data, n);
  if (buffer.keep && buffer.bytes.size() > *buffer.keep) {
    buffer.bytes.erase(0, buffer.bytes.size() - *buffer.keep);
  }
  return true;
}

// Reads a pipe to its end into `buffer`, or stopping past its `limit`. A cancel ends it with what
// it has read.
Task<void> read_to_end(process::Pipe& pipe, DrainBuffer& buffer) {
  std::function<bool(std::string_view)> take = [&buffer](std::string_view chunk) {
    return take_chunk(buffer, chunk.data(), chunk.size());
  };
  co_await read_pipe_chunks(pipe, std::move(take));
}

Task<void> drain_pipe_task(std::unique_ptr<process::Pipe> pipe,
                           std::shared_ptr<NamedMutex<DrainBuffer>> buffer) {
  std::function<bool(std::string_view)> take = [&buffer](std::string_view chunk) {
    return take_chunk(*buffer->lock(), chunk.data(), chunk.size());
  };
  co_await read_pipe_chunks(*pipe, std::move(take));
}

// What the tool wrote before it exited is in the pipe even when the grace passed before the
// reader got to it (a loaded machine): take what is there now, without waiting, up to the most a
// pipe holds, so a background writer still cannot keep the run reading.
void take_ready(process::Pipe& pipe, DrainBuffer& buffer) {
  if (!pipe.is_open()) return;
  std::array<char, kPipeChunk> chunk;
  for (std::size_t taken = 0; taken < kPipeMostHeld;) {
    pollfd ready{pipe.native_handle(), POLLIN, 0};
    if (::poll(&ready, 1, 0) != 1 || (ready.revents & POLLIN) == 0) return;
    const ssize_t n = ::read(pipe.native_handle(), chunk.data(), chunk.size());
    if (n <= 0 || !take_chunk(buffer, chunk.data(), static_cast<std::size_t>(n))) return;
    taken += static_cast<std::size_t>(n);
  }
}

// Ends when `timer` passes (true) or when the run's group cancels it (false). Moving the expiry
// (the exit starts the grace for the output) only wakes it to wait again.
Task<bool> wait_limit(asio::steady_timer& timer) {
  for (;;) {
    error_code ec;
    co_await timer.async_wait(asio::redirect_error(use_task, ec));
    if (!ec) co_return true;
    const auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return false;
  }
}

// The exit; then the output gets at most kCollectWait more (a process the tool left behind may
// hold the pipes open), without ever passing the run's limit.
Task<std::expected<process::ExitStatus, error_code>> wait_exit(process::Child& child,
                                                               asio::steady_timer& limit) {
  auto status = co_await child.wait();
  const auto grace = std::chrono::steady_clock::now() + kCollectWait;
  if (grace < limit.expiry()) limit.expires_at(grace);
  co_return status;
}

// The run's group ends once the output and the exit are in, or when the limit passes first.
struct RunEnd {
  int pending = 3;  // the two pipes and the exit
  template <class... Args>
  asio::cancellation_type_t operator()(std::exception_ptr error, Args&&...) {
    if (error) return asio::cancellation_type::terminal;
    return --pending == 0 ? asio::cancellation_type::terminal : asio::cancellation_type::none;
  }
  asio::cancellation_type_t operator()(std::exception_ptr error, bool passed) {
    return error || passed ? asio::cancellation_type::terminal : asio::cancellation_type::none;
  }
};

Task<void> feed_stdin_task(std::unique_ptr<process::Pipe> pipe, std::string bytes) {
  error_code ec;
  co_await asio::async_write(*pipe, asio::buffer(bytes), asio::redirect_error(use_task, ec));
  // A tool that exited or closed its input is no failure of ours; closing ends its input.
  pipe.reset();
}

}  // namespace

std::vector<std::string> ssh_base_args(const CliTool& tool) {
  std::vector<std::string> args = tool.ssh_options;
  for (const char* option : {"-o", "BatchMode=yes", "-o", "ConnectTimeout=10"}) {
    args.emplace_back(option);
  }
  for (auto& word : ssh_destination_args(tool.ssh_target.value_or(""))) {
    args.push_back(std::move(word));
  }
  return args;
}

std::expected<std::string, std::string> remote_arg_line(const std::vector<std::string>& args) {
  std::string line;
  for (const auto& a : args) {
    if (!remote_safe(a)) {
      return std::unexpected(std::string(
          "an argument of this command holds characters that cannot be passed to another "
          "machine"));
    }
    if (!line.empty()) line += ' ';
    line += a;
  }
  return line;
}

void push_command_args(process::Command& command, const std::vector<std::string>& args) {
  command.args.insert(command.args.end(), args.begin(), args.end());
}

void set_tool_env(process::Command& command, const CliTool& tool) {
  if (tool.path) command.set_env("PATH", *tool.path);
  command.set_env("NO_COLOR", "1");
  command.set_env("TESSELLON_CALLER", "desktop");
  command.in = process::Stdio::Null;
  command.kill_on_drop = true;
  command.new_session = true;
  command.kill_group = true;
}

std::expected<process::Command, CliError> tool_command(const CliTool& tool,
                                                       const std::vector<std::string>& args,
                                                       const std::optional<std::string>& cwd) {
  process::Command command;
  command.program = tool.program;
  if (!tool.ssh_target) {
    push_command_args(command, tool.args);
    push_command_args(command, args);
    command.cwd = cwd;
  } else {
    auto line = remote_arg_line(args);
    if (!line) return std::unexpected(io_error(std::move(line.error())));
    push_command_args(command, ssh_base_args(tool));
    command.args.push_back(fmt::format(kRemoteTemplate, *line));
  }
  set_tool_env(command, tool);
  command.out = process::Stdio::Pipe;
  command.err = process::Stdio::Pipe;
  return command;
}

Task<std::expected<process::Child, CliError>> spawn_tool(Executor ex, CliTool tool,
                                                        std::vector<std::string> args,
                                                        std::optional<std::string> cwd,
                                                        bool stdin_pipe) {
  auto command = tool_command(tool, args, cwd);
  if (!command) co_return std::unexpected(std::move(command.error()));
  if (stdin_pipe) command->in = process::Stdio::Pipe;
  auto child = co_await process::spawn(ex, std::move(*command));
  if (!child) co_return std::unexpected(CliError(spawn_error(tool.program, child.error())));
  co_return std::move(*child);
}

Task<void> read_pipe_chunks(process::Pipe& pipe, std::function<bool(std::string_view)> take) {
  std::array<char, kPipeChunk> chunk;
  for (;;) {
    error_code ec;
    const std::size_t n =
        co_await pipe.async_read_some(asio::buffer(chunk), asio::redirect_error(use_task, ec));
    if (ec || n == 0) co_return;
    if (!take(std::string_view(chunk.data(), n))) {
      pipe.close(ec);
      co_return;
    }
  }
}

Drain spawn_pipe_drain(const Executor& ex, std::unique_ptr<process::Pipe> pipe,
                       std::optional<std::size_t> keep) {
  Drain drain;
  drain.buffer = std::make_shared<NamedMutex<DrainBuffer>>("drain buffer", DrainBuffer{{}, keep});
  if (pipe) drain.task = spawn(ex, drain_pipe_task(std::move(pipe), drain.buffer));
  return drain;
}

Task<std::string> collect_pipe(Drain&& moved) {
  Drain drain = std::move(moved);  // ours from the first step on
  if (drain.task.valid()) {
    co_await (drain.task.join() || sleep_for(kCollectWait));
  }
  co_return take_stream_text(drain);
}

std::string take_stream_text(const Drain& drain) {
  std::string bytes = drain.buffer->with([](DrainBuffer& b) { return b.bytes; });
  return util::decode_utf8_lossy(bytes);
}

Task<error_code> stop_tool_child(process::Child& child) {
  error_code killed = child.kill();
  if (child.status()) co_return killed;
  auto waited = co_await (child.wait() || sleep_for(kStopWait));
  if (killed) co_return killed;
  if (waited.index() == 1) co_return error_code(ETIMEDOUT, boost::system::system_category());
  auto status = std::get<0>(std::move(waited));
  co_return status ? error_code{} : status.error();
}

namespace detail {

Task<std::expected<CliOutput, CliError>> run_tool(ToolRun run) {
  // Everything of one run (both pipes, the exit, the limit) waits on this task's own strand in
  // one group: no helper tasks, and no hand-off between threads for each of them.
  const Executor ex = co_await asio::this_coro::executor;
  const bool has_stdin = run.stdin.has_value();
  auto timed_out = [&run] {
    return CliError(error::TimedOut{command_label(run.args), run.timeout});
  };
  // The limit covers the start too: a working folder on a stalled mount can hang it, and the
  // start that loses the race kills its child.
  Deadline deadline(run.timeout);
  auto started =
      co_await (spawn_tool(ex, run.tool, run.args, run.cwd, has_stdin) || deadline.wait());
  if (started.index() == 1) co_return std::unexpected(timed_out());
  auto child = std::get<0>(std::move(started));
  if (!child) co_return std::unexpected(std::move(child.error()));

  std::unique_ptr<process::Pipe> out = child->take_stdout();
  std::unique_ptr<process::Pipe> err = child->take_stderr();
  // Another machine's output keeps its newest mebibyte; a local answer fails past its limit.
  DrainBuffer out_bytes;
  if (run.tool.ssh_target) {
    out_bytes.keep = kRemoteStdoutKeep;
  } else {
    out_bytes.limit = kAnswerLimit;
  }
  DrainBuffer err_bytes{{}, kStderrKeep};
  // Everything the run started ends with it: the pipes and the writer when this task returns,
  // the child's group when `child` goes.
  ScopedTask writer;
  if (auto in = child->take_stdin(); in && has_stdin) {
    writer = spawn(ex, feed_stdin_task(std::move(in), std::move(*run.stdin)));
  }

  asio::steady_timer limit(ex, deadline.at());
  RunEnd run_end;
  auto [order, out_error, err_error, exit_error, exit, limit_error, passed] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(ex, read_to_end(*out, out_bytes), asio::deferred),
          asio::co_spawn(ex, read_to_end(*err, err_bytes), asio::deferred),
          asio::co_spawn(ex, wait_exit(*child, limit), asio::deferred),
          asio::co_spawn(ex, wait_limit(limit), asio::deferred))
          .async_wait(run_end, use_task);
  (void)order;
  (void)out_error;
  (void)err_error;
  (void)limit_error;
  writer.abort();

  if (exit_error) {
    if (passed) {
      // The limit passed before the exit.
      co_await stop_tool_child(*child);
      co_return std::unexpected(timed_out());
    }
    std::rethrow_exception(exit_error);  // the run itself was cancelled
  }
  if (!exit) co_return std::unexpected(CliError(error::Io{exit.error(), {}}));
  take_ready(*out, out_bytes);
  take_ready(*err, err_bytes);
  if (out_bytes.overflowed) {
    co_return std::unexpected(
        io_error(fmt::format("its answer is larger than {} MiB", kAnswerLimit / 1048576)));
  }

  CliOutput output;
  output.stdout = util::decode_utf8_lossy(out_bytes.bytes);
  output.stderr = util::decode_utf8_lossy(err_bytes.bytes);
  output.status = *exit;
  co_return output;
}

Task<std::expected<void, CliError>> run_tool_ok(ToolRun run) {
  auto args = run.args;
  auto output = co_await cli::detail::run_tool(std::move(run));
  if (!output) co_return std::unexpected(std::move(output.error()));
  if (output->status.success()) co_return std::expected<void, CliError>{};
  co_return std::unexpected(parse_tool_error(args, *output));
}

}  // namespace detail

}  // namespace tessellon::cli
