/*
 * Runs two tool verbs through one SSH client process, with a decision by the caller in between.
 * hello() builds the script, spawns the client and feeds its output to FirstAnswerScanner until
 * the marker turns up, then moves the child, its pipes and the bytes already read past the marker
 * into a RemoteSession. start() consumes that session: it writes the go word, closes the input,
 * drains the remaining output and waits for the exit. Each half races its waits against a Deadline
 * and stops the child when the time runs out.
 */
#include "cli/remote_session.hpp"

#include <fmt/format.h>

#include <array>
#include <boost/asio/write.hpp>
#include <cerrno>

#include "cli/reply_reader.hpp"
#include "cli/verbs.hpp"
#include "runtime/deadline.hpp"
#include "util/utf8.hpp"

namespace tessellon::cli {

using namespace asio::experimental::awaitable_operators;

namespace {

// The first verb runs through the remote login shell with no input; when it fails the script
// ends with its status. Then an empty line and the marker; then one line is read, and only the
// go word lets the second verb replace the script.
constexpr std::string_view kScriptTemplate =
    R"(sh -c 'L="${{SHELL:-sh}}"; "$L" -lc "tessellon {}" </dev/null || exit $?; echo; echo {}; )"
    R"(read go || exit 0; [ "$go" = {} ] || exit 0; exec "$L" -lc "tessellon {}" </dev/null')";

}  // namespace

std::expected<std::string, CliError> remote_session_script(const std::vector<std::string>& first,
                                                           const std::vector<std::string>& second) {
  auto first_line = remote_arg_line(first);
  if (!first_line) return std::unexpected(io_error(std::move(first_line.error())));
  auto second_line = remote_arg_line(second);
  if (!second_line) return std::unexpected(io_error(std::move(second_line.error())));
  // The four arguments fill the `{}` places in order. The doubled braces in the template come out
  // single, so the remote shell sees `${SHELL:-sh}`.
  return fmt::format(kScriptTemplate, *first_line, kSessionMarker, kSessionGoWord, *second_line);
}

SessionLimits session_limits() {
  // Relies on both requests carrying a timeout.
  return {std::chrono::milliseconds(*request::remote_hello().timeout),
          std::chrono::milliseconds(*request::remote_daemon_start().timeout)};
}

// Takes bytes cut at any point. With "{}\n\n--tess" and then "ellon-next--\nabc", the first call
// leaves line_start_ at 4 and scanned_ at 10 and asks for more; the second finds the line end at
// 22, compares bytes 4 to 21 and returns the answer "{}\n\n" with "abc" as the rest.
FirstAnswerScanner::Outcome FirstAnswerScanner::feed(std::string_view bytes) {
  buffer_.append(bytes);
  for (;;) {
    const std::size_t nl = buffer_.find('\n', scanned_);
    if (nl == std::string::npos) {
      // Only the search position moves to the end; line_start_ stays, so a marker split over
      // several reads is still compared whole.
      scanned_ = buffer_.size();
      // A line still open past the limit can only end beyond it.
      if (buffer_.size() > limit_) return Overflow{};
      return NeedMore{};
    }
    const std::size_t line_end = nl + 1;
    // Checked before the comparison so that the marker line counts too: with a limit of 20, a
    // marker line ending at byte 20 is accepted and one ending at 21 overflows.
    if (line_end > limit_) return Overflow{};
    const std::string_view line = std::string_view(buffer_).substr(line_start_, nl - line_start_);
    if (detail::trim(line) == kSessionMarker) {
      // The positions do not advance here, so another feed would find the same marker again;
      // callers stop at the first outcome other than NeedMore.
      return Marker{buffer_.substr(0, line_start_), buffer_.substr(line_end)};
    }
    line_start_ = scanned_ = line_end;
  }
}

FirstAnswerScanner::Outcome FirstAnswerScanner::end() {
  // line_start_ equals the size when the output was empty or ended with a line end; then no open
  // line is left to compare.
  if (line_start_ < buffer_.size() && buffer_.size() <= limit_) {
    const std::string_view last = std::string_view(buffer_).substr(line_start_);
    if (detail::trim(last) == kSessionMarker) return Marker{buffer_.substr(0, line_start_), {}};
  }
  return EarlyEnd{std::move(buffer_)};
}

// The two halves, with access to the session's pieces.
class RemoteSessionDriver {
 public:
  // The class stays outside the unnamed namespace because RemoteSession's friend declaration names
  // it in tessellon::cli; one inside would be a different class without access.
  static Task<std::expected<RemoteHello, CliError>> hello(CliTool tool, SessionLimits limits);
  static Task<std::expected<DaemonStartResult, CliError>> start(RemoteSession session);
};

Task<std::expected<RemoteHello, CliError>> RemoteSessionDriver::hello(CliTool tool,
                                                                      SessionLimits limits) {
  if (!tool.ssh_target) {
    co_return std::unexpected(
        CliError(error::Io{error_code(ENOTSUP, boost::system::system_category()),
                           "two verbs share a run only on another machine"}));
  }
  const VerbRequest first = request::remote_hello();
  const VerbRequest second = request::remote_daemon_start();
  const std::string label = command_label(first.args);

  auto script = remote_session_script(first.args, second.args);
  if (!script) co_return std::unexpected(std::move(script.error()));
  process::Command command;
  command.program = tool.program;
  push_command_args(command, ssh_base_args(tool));
  // One argument, and the last: ssh takes what follows the destination as the remote command.
  command.args.push_back(std::move(*script));
  set_tool_env(command, tool);
  command.in = process::Stdio::Pipe;
  command.out = process::Stdio::Pipe;
  command.err = process::Stdio::Pipe;

  auto timed_out = [&]() -> CliError { return error::TimedOut{label, limits.first_answer}; };
  // The first answer's limit covers the start too; the start that loses kills its child.
  const Executor ex = co_await asio::this_coro::executor;
  // The spawn and the reads below all race this one Deadline, so the limit is a total, not a fresh
  // allowance for each read.
  Deadline deadline(limits.first_answer);
  auto started = co_await (process::spawn(ex, std::move(command)) || deadline.wait());
  if (started.index() == 1) co_return std::unexpected(timed_out());
  auto child = std::get<0>(std::move(started));
  if (!child) co_return std::unexpected(CliError(spawn_error(tool.program, child.error())));
  std::unique_ptr<process::Pipe> in = child->take_stdin();
  std::unique_ptr<process::Pipe> out = child->take_stdout();
  // Drained from the start, so that a client writing many diagnostics cannot block on a full pipe
  // while only its standard output is being read.
  Drain err = spawn_pipe_drain(ex, child->take_stderr(), kStderrKeep);

  FirstAnswerScanner scanner;
  FirstAnswerScanner::Outcome outcome = FirstAnswerScanner::NeedMore{};
  {
    std::array<char, kPipeChunk> chunk;
    while (std::holds_alternative<FirstAnswerScanner::NeedMore>(outcome)) {
      error_code ec;
      auto read =
          co_await (out->async_read_some(asio::buffer(chunk), asio::redirect_error(use_task, ec)) ||
                    deadline.wait());
      if (read.index() == 1) {
        co_await stop_tool_child(*child);
        co_return std::unexpected(timed_out());
      }
      // End of file is an outcome, not an error: the last line may be a marker without its line
      // end.
      if (ec == asio::error::eof) {
        outcome = scanner.end();
      } else if (ec) {
        co_return std::unexpected(CliError(error::Io{ec, {}}));
      } else {
        outcome = scanner.feed(std::string_view(chunk.data(), std::get<0>(read)));
      }
    }
  }

  if (auto* marker = std::get_if<FirstAnswerScanner::Marker>(&outcome)) {
    // The go word has not been sent yet, so a hello that does not read returns here, closes the
    // input and leaves the second verb unrun.
    auto hello = read_desktop_hello(util::decode_utf8_lossy(marker->answer));
    if (!hello)
      co_return std::unexpected(CliError(error::BadReply{label, std::move(hello.error())}));
    RemoteSession session(std::move(*child), std::move(in), std::move(out), std::move(marker->rest),
                          std::move(err), limits);
    co_return RemoteHello{std::move(*hello), std::move(session)};
  }
  if (std::holds_alternative<FirstAnswerScanner::Overflow>(outcome)) {
    // The client may still be writing, so it is stopped before the error is returned.
    co_await stop_tool_child(*child);
    co_return std::unexpected(CliError(error::BadReply{label, "more output than an answer holds"}));
  }

  // The output ended before the marker: the connection or the first verb failed, or the
  // script printed no marker.
  auto& early = std::get<FirstAnswerScanner::EarlyEnd>(outcome);
  // A new Deadline, since reading may have used up most of the first; with a 20 s limit this path
  // can take about 40 s.
  Deadline exit_deadline(limits.first_answer);
  auto waited = co_await (child->wait() || exit_deadline.wait());
  if (waited.index() == 1) {
    co_await stop_tool_child(*child);
    co_return std::unexpected(timed_out());
  }
  auto status = std::get<0>(std::move(waited));
  if (!status) co_return std::unexpected(CliError(error::Io{status.error(), {}}));
  CliOutput output;
  output.stdout = util::decode_utf8_lossy(early.output);
  // Collected after the exit, so the error text is complete when parse_tool_error gets it.
  output.stderr = co_await collect_pipe(std::move(err));
  output.status = *status;
  if (!output.status.success()) co_return std::unexpected(parse_tool_error(first.args, output));
  // A successful exit without a marker has no tool error to parse, so it is reported as a bad
  // reply.
  co_return std::unexpected(CliError(error::BadReply{label, "the session ended early"}));
}

Task<std::expected<DaemonStartResult, CliError>> RemoteSessionDriver::start(RemoteSession session) {
  const VerbRequest second = request::remote_daemon_start();
  const Executor ex = co_await asio::this_coro::executor;
  // A moved-from optional still holds a value, so child_ alone would let a used session through;
  // stdin_ is null after a move and catches it.
  if (!session.child_ || !session.stdin_)
    co_return std::unexpected(io_error("the session is closed"));
  process::Child& child = *session.child_;

  // The line end is needed: `read` fails when its input ends before one, and the script would then
  // exit without running the second verb.
  const std::string go = std::string(kSessionGoWord) + "\n";
  error_code ec;
  co_await asio::async_write(*session.stdin_, asio::buffer(go), asio::redirect_error(use_task, ec));
  if (ec) co_return std::unexpected(CliError(error::Io{ec, {}}));
  session.stdin_.reset();  // the script's end of input

  // The second answer starts after the marker line: with what was read past it, then the rest.
  Drain out = spawn_pipe_drain(ex, std::move(session.stdout_), kRemoteStdoutKeep);
  out.buffer->with([&](DrainBuffer& b) {
    // The drain may already have stored newer bytes, so the held ones go in front to keep the
    // output in order.
    b.bytes.insert(0, session.held_);
    // Trims from the front, because the answer is looked for in the last non-empty line when the
    // whole text does not read.
    if (b.bytes.size() > kRemoteStdoutKeep) b.bytes.erase(0, b.bytes.size() - kRemoteStdoutKeep);
  });

  Deadline deadline(session.limits_.second_answer);
  auto waited = co_await (child.wait() || deadline.wait());
  if (waited.index() == 1) {
    co_await stop_tool_child(child);
    co_return std::unexpected(
        CliError(error::TimedOut{command_label(second.args), session.limits_.second_answer}));
  }
  auto status = std::get<0>(std::move(waited));
  if (!status) co_return std::unexpected(CliError(error::Io{status.error(), {}}));

  CliOutput output;
  output.stdout = co_await collect_pipe(std::move(out));
  output.stderr = co_await collect_pipe(std::move(session.stderr_));
  output.status = *status;
  // The exit status is judged in here, so a failed run becomes the tool's error before its output
  // is read as JSON.
  co_return read_daemon_start_result(second.args, output);
}

namespace detail {

Task<std::expected<RemoteHello, CliError>> remote_hello_session(CliTool tool,
                                                                SessionLimits limits) {
  return RemoteSessionDriver::hello(std::move(tool), limits);
}

Task<std::expected<DaemonStartResult, CliError>> remote_continue_start(RemoteSession session) {
  return RemoteSessionDriver::start(std::move(session));
}

}  // namespace detail

}  // namespace tessellon::cli
