#pragma once
// Addresses as the navigation rules see them: split once, compared by parts. Parsing goes through
// GLib's URI splitter with the parts kept percent-encoded, as they were written.

#include <optional>
#include <string>
#include <string_view>

namespace tessellon::shell {

struct Url {
  std::string text;    // as given
  std::string scheme;  // lower case
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::optional<std::string> host;  // IPv6 hosts keep their brackets; http(s) hosts lower case
  std::optional<int> port;          // explicit port only
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// An absolute address; none when it does not parse or has no scheme.
std::optional<Url> parse_url(std::string_view text);

// The scheme's well-known port (http 80, https 443, ws 80, wss 443, ftp 21), else none.
std::optional<int> default_port(std::string_view scheme);

// `reference` resolved against `base`; none when either does not parse.
std::optional<std::string> join_url(std::string_view base, std::string_view reference);

// Decodes "%xx" escapes and, for form data, "+" as a space; a broken escape stays as written.
std::string percent_decode(std::string_view text, bool plus_is_space);

}  // namespace tessellon::shell
