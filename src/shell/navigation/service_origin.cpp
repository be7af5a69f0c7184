/*
 * Cuts a URL down to a lower-case scheme, a host and a port, and writes those back out as text.
 * Parsing works on views of the input and gives nothing at the first part that does not fit. A
 * default port is stored as no port, so both spellings of one origin compare equal; effective_port
 * puts the number back for connecting.
 */
#include "shell/navigation/service_origin.hpp"

#include <algorithm>
#include <cctype>

namespace tessellon::shell {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::optional<std::uint16_t> http_default_port(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return std::nullopt;
}

bool valid_scheme(std::string_view scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme.front()))) return false;
  return std::ranges::all_of(
      scheme, [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; });
}

}  // namespace

std::optional<HttpOrigin> parse_origin(std::string_view url) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  HttpOrigin origin;
  origin.scheme = lower(url.substr(0, sep));
  if (!valid_scheme(origin.scheme)) return std::nullopt;
  std::string_view authority = url.substr(sep + 3);
  // The authority is cut off before the user info is looked for, so an @ in the path cannot move
  // the host: a/b@c gives host a.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view port_text;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    origin.host = lower(authority.substr(0, close + 1));
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port_text = rest.substr(1);
    }
  } else {
    // An unbracketed host ends at the first colon, so ::1 without brackets leaves an empty host
    // and is refused below.
    const auto colon = authority.find(':');
    origin.host = lower(authority.substr(0, colon));
    if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
  }
  if (origin.host.empty() || origin.host.find_first_of(" \t\r\n<>\\^|%") != std::string::npos) {
    return std::nullopt;
  }
  if (!port_text.empty()) {
    // At most five digits keep std::stoul from throwing; 99999 still gets past this and fails the
    // range check.
    if (port_text.size() > 5 ||
        !std::ranges::all_of(port_text, [](unsigned char c) { return std::isdigit(c); })) {
      return std::nullopt;
    }
    const unsigned long value = std::stoul(std::string(port_text));
    if (value > 65535) return std::nullopt;
    // An empty optional differs from every number, so other schemes keep their port. https with
    // 443 stores none, http with 443 keeps it.
    if (http_default_port(origin.scheme) != value) origin.port = static_cast<std::uint16_t>(value);
  }
  return origin;
}

std::string origin_text(const HttpOrigin& origin) {
  std::string text = origin.scheme + "://" + origin.host;
  if (origin.port) text += ":" + std::to_string(*origin.port);
  return text + "/";
}

std::optional<std::uint16_t> effective_port(const HttpOrigin& origin) {
  if (origin.port) return origin.port;
  return http_default_port(origin.scheme);
}

}  // namespace tessellon::shell
