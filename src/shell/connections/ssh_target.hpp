#pragma once
// The SSH target of a saved connection: a host from the user's SSH config, user@host, or
// ssh://[user@]host[:port]. The rule runs before a target is stored and before every use, so
// that nothing ssh would read as an option, a second word or a shell character ever reaches it.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "cli/ssh_route.hpp"

namespace tessellon::shell {

enum class SshTargetError : std::uint8_t { Empty, TooLong, LeadingDash, Invalid };

std::string_view ssh_target_error_text(SshTargetError error);

inline constexpr std::size_t kMaxSshTargetBytes = 255;

// The target trimmed of white space at both ends, otherwise as given; or why it is refused.
std::expected<std::string, SshTargetError> parse_ssh_target(std::string_view text);

// "user@host" or "host"; with `bracketed_allowed`, the host may also be "[IPv6 address]".
bool is_valid_ssh_host(std::string_view text, bool bracketed_allowed);

// A name of ASCII letters, digits, "_", "." and "-" that starts with a letter, digit or "_".
bool is_valid_ssh_user(std::string_view text);

// TESSELLON_DESKTOP_SSH when set and not empty, else "ssh". Read on every call.
std::string ssh_program();

using cli::ssh_route;
using cli::SshRoute;

}  // namespace tessellon::shell
