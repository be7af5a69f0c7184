#pragma once
// Which addresses the updater may ask: https anywhere, plain http only on this machine
// (localhost, 127.0.0.1, [::1]), and never with user info: a name or password in the address
// would be sent as a login. The feed, every redirect and the download all pass this rule.

#include <expected>
#include <string>
#include <string_view>

namespace tessellon::updater {

struct AddressParts {
  std::string scheme;  // lower case
  std::string host;    // as written; an IPv6 address in brackets
  bool user_info = false;  // a user name, password or login options before the host
};

// The parser's own text when `url` is no absolute URL, or why libcurl could not be loaded.
std::expected<AddressParts, std::string> parse_address(std::string_view url);

bool address_allowed(const AddressParts& parts);
// Parses and judges in one step.
bool address_allowed(std::string_view url);

// `url` for a message or a log line: user info before the host shows as "***".
std::string address_for_message(std::string_view url);

}  // namespace tessellon::updater
