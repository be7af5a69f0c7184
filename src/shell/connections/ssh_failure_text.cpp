/*
 * Maps error output and typed errors from ssh runs to one short message and, for most callers, the
 * step that failed. Matching is done on a lowercased copy, while text quoted to the user comes
 * from the original. Specific phrases are tried before general fallbacks, so the order of the
 * tests decides which message wins. Both the tunnel and the remote-run functions hand ssh's own
 * complaints to describe_ssh_failure, so the same cause reads the same in either case.
 */
#include "shell/connections/ssh_failure_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "util/text.hpp"

namespace tessellon::shell {
namespace {

// Touches only A to Z, independent of the locale, so the bytes of UTF-8 characters pass through
// unchanged.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

// The last line with text, trimmed; lines end at "\n" (a "\r" before it goes with the trim).
std::string_view last_line_with_text(std::string_view text) {
  std::string_view last;
  while (!text.empty()) {
    const auto end = text.find('\n');
    // Without a further newline `end` is npos and substr takes all the rest, so an unfinished last
    // line counts too.
    const std::string_view line = util::trim(text.substr(0, end));
    if (!line.empty()) last = line;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return last;
}

// Shells word this differently, some with the command first and some last, so several forms are
// searched for anywhere in the text.
bool says_tool_missing(std::string_view stderr_text) {
  constexpr std::array<std::string_view, 4> kMissing = {
      "tessellon: command not found", "tessellon: not found", "command not found: tessellon",
      "unknown command: tessellon"};
  const std::string lower = lower_ascii(stderr_text);
  return std::ranges::any_of(kMissing, [&](std::string_view m) { return lower.contains(m); });
}

}  // namespace

ConnectFailure describe_tunnel_exit(std::string_view stderr_text, std::string_view label,
                                    std::string_view target) {
  const std::string lower = lower_ascii(stderr_text);
  // Tested before the general case, because a taken local port is not a fault of the server and
  // trying again may help.
  if (lower.contains("address already in use") || lower.contains("cannot listen to port")) {
    return {"The local port is already taken. Try again.", ConnectionStep::Tunnel};
  }
  // Output of nothing but white space counts as silence and gets the plain "closed" message.
  if (!util::trim(stderr_text).empty()) {
    return {describe_ssh_failure(stderr_text, target), ConnectionStep::Tunnel};
  }
  return {fmt::format("The connection to {} closed.", label), ConnectionStep::Tunnel};
}

// The known phrases are searched for in the whole output, since other lines may follow them.
// Failing those, the last line with text is quoted: "ssh: connect to host box port 22: Connection
// refused" gives "SSH can’t reach box: connect to host box port 22: Connection refused".
std::string describe_ssh_failure(std::string_view stderr_text, std::string_view target) {
  const std::string hint = fmt::format("Connect once from a terminal: ssh {}", target);
  const std::string lower = lower_ascii(stderr_text);
  if (lower.contains("host key verification failed")) {
    return fmt::format("This computer has never connected to {}. {}", target, hint);
  }
  if (lower.contains("permission denied")) {
    return fmt::format(
        "SSH can’t sign in to {} without asking for a password or a passphrase. {}", target, hint);
  }
  if (lower.contains("could not resolve hostname")) {
    return fmt::format("SSH can’t find {}. Check the name, or your network.", target);
  }
  std::string_view reason = last_line_with_text(stderr_text);
  // The message already begins with SSH, so the program's own prefix would say it twice.
  if (reason.starts_with("ssh: ")) reason.remove_prefix(5);
  if (reason.empty()) reason = "no reason given";
  while (reason.ends_with('.')) reason.remove_suffix(1);
  return fmt::format("SSH can’t reach {}: {}", target, reason);
}

// Goes from the most certain cause to the least. Spawn and TimedOut mean the same in both phases;
// a Failed run is sorted by exit code and text; what is left is judged by the phase. A Failed run
// that matches neither test inside its block drops through to those last cases.
ConnectFailure describe_remote_failure(const cli::CliError& error, std::string_view label,
                                       std::string_view target, RemotePhase phase) {
  if (std::holds_alternative<cli::error::Spawn>(error)) {
    return {"This computer has no ssh command. Install OpenSSH, then check again.",
            ConnectionStep::Ssh};
  }
  if (std::holds_alternative<cli::error::TimedOut>(error)) {
    return {fmt::format("{} didn’t answer in time.", label), ConnectionStep::Ssh};
  }
  if (const auto* failed = std::get_if<cli::error::Failed>(&error)) {
    // ssh exits with 255 for its own errors and otherwise passes on the remote command's code, so
    // here the fault lies with ssh and not the tool.
    if (failed->exit_code == 255) {
      return {describe_ssh_failure(failed->stderr, target), ConnectionStep::Ssh};
    }
    // 127 is the shell's code for a command it can't find; the text search covers shells that use
    // another code.
    if (failed->exit_code == 127 || says_tool_missing(failed->stderr)) {
      return {fmt::format("tessellon isn’t installed on {}. Install it there, then check again.",
                          label),
              ConnectionStep::Cli};
    }
  }
  // An unreadable reply is put down to an old version only at the Hello step. The same error at
  // Start is reported as a service that didn’t start.
  if (phase == RemotePhase::Hello && std::holds_alternative<cli::error::BadReply>(error)) {
    return {fmt::format("tessellon on {} is too old for this app. Update it there, then check again.",
                        label),
            ConnectionStep::Cli};
  }
  if (phase == RemotePhase::Start) {
    return {fmt::format("The service on {} didn’t start. {}", label, cli::cli_error_text(error)),
            ConnectionStep::Daemon};
  }
  return {fmt::format("tessellon on {} didn’t answer. {}", label, cli::cli_error_text(error)),
          ConnectionStep::Cli};
}

}  // namespace tessellon::shell
