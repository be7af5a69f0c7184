/*
 * Asks the user's login shell for its PATH and merges it with the app's own. The shell prints its
 * PATH between two markers, so that greetings and other profile output around it can be cut away.
 * One deadline covers starting the shell and reading from it, and a failed step gives no PATH
 * instead of an error. The merge keeps the login entries in front, so they win when a program is
 * looked up.
 */
#include "cli/login_path.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "cli/reply_reader.hpp"
#include "runtime/child_process.hpp"
#include "runtime/deadline.hpp"
#include "util/utf8.hpp"

namespace tessellon::cli {
namespace {

using namespace asio::experimental::awaitable_operators;

// The parts are views into `s`, which must outlive them. Empty parts are kept: "/bin::/opt" gives
// three.
std::vector<std::string_view> split_colon(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = s.find(':', start);
    parts.push_back(
        s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// A path as its root flag and its components, without empty and "." parts past the first.
std::pair<bool, std::vector<std::string_view>> components(std::string_view p) {
  std::vector<std::string_view> parts;
  const bool rooted = p.starts_with('/');
  std::size_t start = 0;
  while (start <= p.size()) {
    const std::size_t end = p.find('/', start);
    const std::string_view part =
        p.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // "/usr/./bin/" becomes usr and bin. A leading "." of a relative path stays, so "./bin" and
    // "bin" differ. A ".." stays as well, and links are not looked up.
    if (!part.empty() && !(part == "." && !(parts.empty() && !rooted && start == 0))) {
      parts.push_back(part);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return {rooted, parts};
}

// A profile that prints this much around the markers is not one we can read a PATH from.
constexpr std::size_t kProbeOutputLimit = 1048576;

// Reads until the closing marker has arrived or the output ends; none past the limit.
Task<std::optional<std::string>> read_probe_output(process::Pipe& pipe) {
  std::string out;
  std::array<char, 4096> chunk;
  for (;;) {
    error_code ec;
    const std::size_t n =
        co_await pipe.async_read_some(asio::buffer(chunk), asio::redirect_error(use_task, ec));
    // An error counts as the end: what has arrived is returned, and the search for the markers
    // decides whether it is enough.
    if (ec || n == 0) co_return out;
    // Tested before appending, so `out` does not grow past the limit.
    if (out.size() + n > kProbeOutputLimit) co_return std::nullopt;
    out.append(chunk.data(), n);
    // The whole text is searched again because a marker may be split between two reads. Stopping
    // at the second marker matters when something the profile started keeps the pipe open, as the
    // end of output would then not come.
    const std::size_t first = out.find(kPathMarker);
    if (first != std::string::npos &&
        out.find(kPathMarker, first + kPathMarker.size()) != std::string::npos) {
      co_return out;
    }
  }
}

}  // namespace

std::string path_probe_command(std::string_view shell) {
  if (shell.ends_with("fish")) {
    // In fish PATH is a list, so it is joined with ":" here to give the same form as other shells.
    return fmt::format("printf '{0}%s{0}' (string join : $PATH)", kPathMarker);
  }
  return fmt::format("printf '{0}%s{0}' \"$PATH\"", kPathMarker);
}

std::optional<std::string> extract_login_path(std::string_view output) {
  const std::size_t first = output.find(kPathMarker);
  if (first == std::string_view::npos) return std::nullopt;
  // The second search starts behind the first marker, or it would find the same one again.
  const std::size_t from = first + kPathMarker.size();
  const std::size_t second = output.find(kPathMarker, from);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view between = detail::trim(output.substr(from, second - from));
  if (between.empty()) return std::nullopt;
  return std::string(between);
}

bool same_path_entry(std::string_view a, std::string_view b) {
  return a == b || components(a) == components(b);
}

std::string merge_login_path(std::string_view login_path,
                             std::optional<std::string_view> app_path) {
  std::vector<std::string_view> entries = split_colon(login_path);
  if (app_path) {
    // With "/usr/bin:/bin" from the login shell and "/bin/:/opt/x" from the app, the result is
    // "/usr/bin:/bin:/opt/x". Added entries are compared too, so one repeated in the app's PATH is
    // added once; repeats within the login PATH stay.
    for (std::string_view entry : split_colon(*app_path)) {
      bool known = false;
      for (std::string_view have : entries) {
        if (same_path_entry(have, entry)) {
          known = true;
          break;
        }
      }
      if (!known) entries.push_back(entry);
    }
  }
  std::string joined;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) joined += ':';
    joined += entries[i];
  }
  return joined;
}

Task<std::optional<std::string>> detail::probe_login_path(std::optional<std::string> shell,
                                                          std::optional<std::string> app_path,
                                                          std::chrono::milliseconds limit) {
  if (!shell || shell->empty() || !util::is_valid_utf8(*shell)) shell = "/bin/sh";
  process::Command command;
  command.program = *shell;
  // Login and interactive together, because a PATH may be set in the start-up files of either
  // mode.
  command.args = {"-l", "-i", "-c", path_probe_command(*shell)};
  // A profile that tries to read input meets its end at once instead of waiting for it.
  command.in = process::Stdio::Null;
  command.out = process::Stdio::Pipe;
  command.err = process::Stdio::Null;
  // A session of its own: an interactive shell must not reach our terminal, and a time-out
  // must end whatever its profile started too.
  command.new_session = true;
  command.kill_group = true;
  // The limit covers the start too; the start that loses kills its child.
  Deadline deadline(limit);
  const Executor ex = co_await asio::this_coro::executor;
  auto started = co_await (process::spawn(ex, std::move(command)) || deadline.wait());
  if (started.index() == 1) co_return std::nullopt;
  auto child = std::get<0>(std::move(started));
  if (!child) co_return std::nullopt;
  auto pipe = child->take_stdout();

  // The same deadline goes on: if the start took 2 s of 5 s, 3 s are left for reading.
  auto read = co_await (read_probe_output(*pipe) || deadline.wait());
  // The child and its group die with `child`, in every outcome.
  if (read.index() == 1) co_return std::nullopt;
  auto raw = std::get<0>(std::move(read));
  if (!raw) co_return std::nullopt;
  // Stray bytes printed by a profile are replaced and do not spoil the answer. The shell's exit
  // status is not consulted; the markers alone decide.
  const std::string output = util::decode_utf8_lossy(*raw);
  auto login = extract_login_path(output);
  if (!login) co_return std::nullopt;
  co_return merge_login_path(*login, app_path);
}

Task<std::optional<std::string>> probe_login_path_from_env() {
  std::optional<std::string> shell;
  // Copied at once, as the text getenv points to may change with the environment. An unset SHELL
  // leads to /bin/sh, an unset PATH to a merge with nothing.
  if (const char* s = std::getenv("SHELL")) shell = s;
  std::optional<std::string> path;
  if (const char* p = std::getenv("PATH")) path = p;
  co_return co_await probe_login_path(std::move(shell), std::move(path));
}

}  // namespace tessellon::cli
