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

// Why an address is not asked.
enum class AddressFault {
  NoLibrary,  // libcurl, which judges addresses, could not be loaded
  NotAUrl,    // no absolute URL
  UserInfo,   // names a user, a password or login options
  NotHttps,   // neither https nor http on this machine
};

struct AddressRefusal {
  AddressFault fault = AddressFault::NotAUrl;
  std::string detail;  // the parser's text, or why libcurl could not be loaded; else empty
};

// The parts of `url`, or NoLibrary or NotAUrl.
std::expected<AddressParts, AddressRefusal> parse_address(std::string_view url);

std::expected<void, AddressRefusal> judge_address(const AddressParts& parts);
// Parses and judges in one step.
std::expected<void, AddressRefusal> check_address(std::string_view url);

// `url` for a message or a log line: user info before the host shows as "***".
std::string address_for_message(std::string_view url);

// Why `url`, named `what` ("The update address"), is refused, in a sentence without a full stop:
// "{what} is not a URL: {detail}", "{what} must not name a user or password: {url}",
// "{what} must be https (http only on this machine): {url}", or for NoLibrary
// "{what} could not be checked: {detail}"; the address as `address_for_message` shows it.
std::string refusal_text(const AddressRefusal& refusal, std::string_view what,
                         std::string_view url);

}  // namespace tessellon::updater
