/*
 * Builds the failure values of a tool run and turns them into user texts and usage-event
 * categories. A run that did not succeed goes through `parse_tool_error`, which looks for the
 * tool's JSON error in standard output and keeps standard error and the exit code beside it.
 * `cli_error_text` and `cli_error_code` then visit the same variant independently: the text
 * prefers the tool's message, while the category comes from its code. Nothing here keeps state
 * between calls.
 */
#include "cli/cli_error.hpp"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <utility>

#include "cli/reply_reader.hpp"
#include "runtime/child_process.hpp"
#include "util/text.hpp"

namespace tessellon::cli {
namespace {

std::string os_text(const error_code& ec) {
  return ec.message();
}

// Changes only the bytes a to z, whatever the locale; other bytes, UTF-8 sequences included, pass
// through as they are.
std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The text of a failure without a usable JSON error: the last standard-error line, else how the
// tool ended.
std::string failed_fallback_text(const error::Failed& f) {
  const std::string_view line = detail::last_nonempty_line(f.stderr);
  if (!line.empty()) return fmt::format("`tessellon {}` failed: {}", f.command, line);
  // A run ended by a signal has no exit code, so the text below speaks of being stopped instead.
  if (f.exit_code) return fmt::format("`tessellon {}` failed (exit {}).", f.command, *f.exit_code);
  return fmt::format("`tessellon {}` was stopped.", f.command);
}

}  // namespace

namespace detail {

// Walks back from the end, cutting off one line at a time. For "a\nb\n" the piece after the last
// newline is empty, the text shrinks to "a\nb", and the next round returns "b". The result is a
// view into `text`, so it must not outlive it. Text of nothing but blank lines gives an empty
// view.
std::string_view last_nonempty_line(std::string_view text) {
  while (!text.empty()) {
    const std::size_t nl = text.rfind('\n');
    const std::string_view line = trim(nl == std::string_view::npos ? text : text.substr(nl + 1));
    if (!line.empty()) return line;
    // Stops at the first line of the text. Without this, `substr(0, npos)` would return the same
    // text again and the loop would never end.
    if (nl == std::string_view::npos) break;
    text = text.substr(0, nl);
  }
  return {};
}

}  // namespace detail

// The enumerator's value is the index, so the names must keep the order of `ErrorCode`, from
// `Timeout` at 0 to `Unknown` at 10. A new enumerator needs its name at the same place and a
// larger array.
std::string_view wire_name(ErrorCode code) {
  static constexpr std::array<std::string_view, 11> names{
      "timeout",   "network",      "offline",      "permission_denied",
      "not_found", "incompatible", "spawn_failed", "invalid_response",
      "rejected",  "cancelled",    "unknown"};
  return names[static_cast<std::size_t>(code)];
}

// For {"desktop", "hello", "--json"} the label is "desktop hello", and for {"whoami", "--json"} it
// is "whoami". An option in first place or an empty list gives an empty label.
std::string command_label(const std::vector<std::string>& args) {
  std::string label;
  int taken = 0;
  for (const auto& a : args) {
    if (taken == 2 || a.starts_with('-')) break;
    if (taken > 0) label += ' ';
    label += a;
    ++taken;
  }
  return label;
}

// The code is EIO so that `error` holds a failure, but `cli_error_text` shows `detail` whenever it
// is not empty.
CliError io_error(std::string detail) {
  return error::Io{error_code(EIO, boost::system::system_category()), std::move(detail)};
}

CliError spawn_error(std::string program, error_code error) {
  std::string folder;
  // The folder is asked for when the error is made and stored in it, so the text made later needs
  // no second look at the process state.
  if (error == process::starts_stuck()) folder = process::stuck_start_folder();
  return error::Spawn{std::move(program), error, std::move(folder)};
}

// The visitor has no catch-all case, so a new kind of failure in `CliError` does not compile until
// it gets a text here and a category in `cli_error_code`.
std::string cli_error_text(const CliError& err) {
  return std::visit(
      util::Overloaded{
          [](const error::Spawn& e) {
            if (e.error == process::starts_stuck()) {
              // A stuck start may come without a folder name; the text then leaves the place out.
              if (e.stuck_folder.empty()) {
                return fmt::format(
                    "Could not run {}: earlier runs are stuck starting and do not end.",
                    e.program);
              }
              return fmt::format(
                  "Could not run {}: the folder {} does not answer, and earlier runs are stuck "
                  "starting there.",
                  e.program, e.stuck_folder);
            }
            return fmt::format("Could not run {}: {}.", e.program, os_text(e.error));
          },
          [](const error::Io& e) {
            return fmt::format("Could not talk to the tessellon command: {}.",
                               e.detail.empty() ? os_text(e.error) : e.detail);
          },
          [](const error::TimedOut& e) {
            // The cast drops the fraction: a limit of 2500 ms is shown as 2 seconds.
            return fmt::format("`tessellon {}` did not answer within {} seconds.", e.command,
                               std::chrono::duration_cast<std::chrono::seconds>(e.timeout).count());
          },
          [](const error::Cancelled&) { return std::string("Cancelled."); },
          [](const error::Failed& e) {
            // A JSON error with an empty message must not leave the user with an empty text.
            if (e.payload && !e.payload->message.empty()) return e.payload->message;
            return failed_fallback_text(e);
          },
          [](const error::BadReply& e) {
            return fmt::format(
                "`tessellon {}` answered in a shape this app does not understand ({}).", e.command,
                e.detail);
          },
      },
      err);
}

// Looks for known words anywhere in the code, ignoring ASCII case, and takes the first group that
// has one. The order of the groups therefore decides codes that match several: "PERMISSION_DENIED"
// is `PermissionDenied` because that group comes before the one with "DENIED", and
// "connect_timeout" is `Timeout`, not `Network`. "access_denied" reaches `Rejected`. An empty code
// matches nothing and is `Unknown`.
ErrorCode classify_error_code(std::string_view code) {
  struct Group {
    std::initializer_list<std::string_view> needles;
    ErrorCode category;
  };
  static const std::array<Group, 9> groups{{
      {{"CANCEL"}, ErrorCode::Cancelled},
      {{"TIMEOUT", "TIMED_OUT"}, ErrorCode::Timeout},
      {{"OFFLINE"}, ErrorCode::Offline},
      {{"UNREACHABLE", "NETWORK", "CONNECT"}, ErrorCode::Network},
      {{"PERMISSION", "NOT_WRITABLE", "EACCES", "EPERM"}, ErrorCode::PermissionDenied},
      {{"NOT_FOUND", "MISSING", "NOT_READY", "ENOENT"}, ErrorCode::NotFound},
      {{"INCOMPATIBLE", "UNSUPPORTED", "PROTOCOL"}, ErrorCode::Incompatible},
      {{"DENIED", "REVOKED", "UNAUTHORIZED", "FORBIDDEN", "REJECTED", "EXCHANGE_FAILED"},
       ErrorCode::Rejected},
      {{"INVALID", "MALFORMED"}, ErrorCode::InvalidResponse},
  }};
  const std::string upper = upper_ascii(code);
  for (const auto& g : groups) {
    for (auto needle : g.needles) {
      if (upper.find(needle) != std::string::npos) return g.category;
    }
  }
  return ErrorCode::Unknown;
}

// The pointer leads into `error` itself, so it holds only while that error lives and is not
// reassigned.
const CliErrorPayload* tool_error_payload(const CliError& error) {
  const auto* failed = std::get_if<error::Failed>(&error);
  return failed != nullptr && failed->payload ? &*failed->payload : nullptr;
}

ErrorCode cli_error_code(const CliError& err) {
  return std::visit(util::Overloaded{
                        [](const error::Spawn& e) {
                          // A program that does not exist or may not be run gets the category that
                          // says so; other start failures share `SpawnFailed`.
                          if (e.error == boost::system::errc::no_such_file_or_directory) {
                            return ErrorCode::NotFound;
                          }
                          if (e.error == boost::system::errc::permission_denied) {
                            return ErrorCode::PermissionDenied;
                          }
                          return ErrorCode::SpawnFailed;
                        },
                        [](const error::Io&) { return ErrorCode::Unknown; },
                        [](const error::TimedOut&) { return ErrorCode::Timeout; },
                        [](const error::Cancelled&) { return ErrorCode::Cancelled; },
                        [](const error::Failed& e) {
                          // Without a JSON error the category stays `Unknown`; the exit code and
                          // standard error are not examined for it.
                          return e.payload ? classify_error_code(e.payload->code)
                                           : ErrorCode::Unknown;
                        },
                        [](const error::BadReply&) { return ErrorCode::InvalidResponse; },
                    },
                    err);
}

// The JSON error counts only when `error` is an object with a string `code`; otherwise `payload`
// stays empty and the caller still gets a `Failed` with the label, standard error and exit code.
// Each type is checked before `get`, so a field of the wrong type is skipped rather than thrown
// on.
CliError parse_tool_error(const std::vector<std::string>& args, const CliOutput& output) {
  error::Failed failed;
  failed.command = command_label(args);
  failed.stderr = output.stderr;
  if (output.status.code) failed.exit_code = *output.status.code;
  if (auto value = read_reply(output.stdout, read_any_json)) {
    const util::Json& v = *value;
    if (v.is_object()) {
      auto err = v.find("error");
      if (err != v.end() && err->is_object()) {
        auto code = err->find("code");
        if (code != err->end() && code->is_string()) {
          CliErrorPayload p;
          p.code = code->get<std::string>();
          // A missing message leaves an empty string, for which `cli_error_text` falls back to
          // standard error or the exit code.
          if (auto m = err->find("message"); m != err->end() && m->is_string()) {
            p.message = m->get<std::string>();
          }
          // The id sits beside `error` at the top level, so it is looked up in `v`, not in `err`.
          if (auto id = v.find("id"); id != v.end() && id->is_string()) {
            p.id = id->get<std::string>();
          }
          if (auto d = err->find("detail"); d != err->end() && d->is_string()) {
            p.detail = d->get<std::string>();
          }
          failed.payload = std::move(p);
        }
      }
    }
  }
  return failed;
}

}  // namespace tessellon::cli
