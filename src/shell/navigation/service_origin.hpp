#pragma once
// The origin of a local service as the app handles it: scheme, host and optional port of an
// http(s) URL, parsed by hand (the service's addresses are plain loopback URLs).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessellon::shell {

struct HttpOrigin {
  std::string scheme;                 // lower case
  std::string host;                   // lower case; an IPv6 literal keeps its brackets
  std::optional<std::uint16_t> port;  // none: the scheme's default
  friend bool operator==(const HttpOrigin&, const HttpOrigin&) = default;
};

// "scheme://host[:port]..." with any path, query or fragment after it; the scheme's default port
// is dropped as a URL parser does. None when there is no scheme, no host or a bad port.
std::optional<HttpOrigin> parse_origin(std::string_view url);

// "scheme://host[:port]/".
std::string origin_text(const HttpOrigin& origin);

// The port to connect to: the explicit one, else 80 for http and 443 for https.
std::optional<std::uint16_t> effective_port(const HttpOrigin& origin);

}  // namespace tessellon::shell
