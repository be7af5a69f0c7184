#include "shell/connections/ssh_target.hpp"

#include <algorithm>
#include <cstdlib>

#include "util/plain_text.hpp"

namespace tessellon::shell {
namespace {

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "[...]" holding an IPv6 address, possibly with an embedded IPv4 part.
bool is_bracketed_address(std::string_view host) {
  // Three characters are the least that leave something between the brackets. The inside needs a
  // colon and may hold only hex digits, colons and dots, so "[::1]" passes and "[box]" doesn't.
  if (host.size() < 3 || host.front() != '[' || host.back() != ']') return false;
  const std::string_view inside = host.substr(1, host.size() - 2);
  return inside.find(':') != std::string_view::npos &&
         std::ranges::all_of(inside, [](char c) { return is_hex_digit(c) || c == ':' || c == '.'; });
}

bool is_valid_port(std::string_view port) {
  // At most five digits keeps the number far within a long, so strtol can't overflow; 99999 gets
  // this far and fails the range test.
  if (port.empty() || port.size() > 5) return false;
  if (!std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; })) return false;
  const long value = std::strtol(std::string(port).c_str(), nullptr, 10);
  return value >= 1 && value <= 65535;
}

}  // namespace

std::string_view ssh_target_error_text(SshTargetError error) {
  switch (error) {
    case SshTargetError::Empty:
      return "Enter the server’s SSH target, such as build-box or me@server.";
    case SshTargetError::TooLong:
      return "An SSH target is at most 255 characters.";
    case SshTargetError::LeadingDash:
      return "An SSH target can’t start with a dash.";
    case SshTargetError::Invalid:
      break;
  }
  return "Use a host from your SSH config, user@host, or ssh://user@host:port.";
}

std::expected<std::string, SshTargetError> parse_ssh_target(std::string_view text) {
  const std::string_view target = util::trim_white_space(text);
  // Has to come before front() below, which needs at least one character.
  if (target.empty()) return std::unexpected(SshTargetError::Empty);
  if (target.size() > kMaxSshTargetBytes) return std::unexpected(SshTargetError::TooLong);
  if (target.front() == '-') return std::unexpected(SshTargetError::LeadingDash);

  constexpr std::string_view kScheme = "ssh://";
  if (target.starts_with(kScheme)) {
    const std::string_view rest = target.substr(kScheme.size());
    std::string_view host = rest;
    const auto colon = rest.rfind(':');
    // A "]" after the last ":" means that ":" is inside a bracketed address: no port.
    if (colon != std::string_view::npos && rest.find(']', colon) == std::string_view::npos) {
      if (!is_valid_port(rest.substr(colon + 1))) return std::unexpected(SshTargetError::Invalid);
      host = rest.substr(0, colon);
    }
    if (!is_valid_ssh_host(host, true)) return std::unexpected(SshTargetError::Invalid);
  } else if (!is_valid_ssh_host(target, false)) {
    return std::unexpected(SshTargetError::Invalid);
  }
  return std::string(target);
}

bool is_valid_ssh_host(std::string_view text, bool bracketed_allowed) {
  std::string_view host = text;
  // Splits at the first "@". A second one lands in the host part, where no accepted form allows
  // it, and "@box" fails on its empty user.
  if (const auto at = text.find('@'); at != std::string_view::npos) {
    if (!is_valid_ssh_user(text.substr(0, at))) return false;
    host = text.substr(at + 1);
  }
  // Host names follow the same character rule as users, hence the shared check.
  if (is_valid_ssh_user(host)) return true;
  return bracketed_allowed && is_bracketed_address(host);
}

bool is_valid_ssh_user(std::string_view text) {
  if (text.empty()) return false;
  // The first character can't be a dash or a dot. This covers both sides of the "@", so "me@-x" is
  // refused although the target itself doesn't start with a dash.
  if (!is_ascii_alnum(text.front()) && text.front() != '_') return false;
  return std::ranges::all_of(
      text, [](char c) { return is_ascii_alnum(c) || c == '_' || c == '.' || c == '-'; });
}

std::string ssh_program() {
  const char* value = std::getenv("TESSELLON_DESKTOP_SSH");
  // A variable that is set but empty counts as unset; any other value is returned as it stands.
  if (value != nullptr && *value != '\0') return value;
  return "ssh";
}

}  // namespace tessellon::shell
