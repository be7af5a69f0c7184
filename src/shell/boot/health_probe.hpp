#pragma once
// Whether a local service answers: one hand-written HTTP/1.1 GET over a fresh TCP connection,
// read only as far as its status line. No HTTP library, TLS, keep-alive or redirects.

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "runtime/asio.hpp"
#include "shell/navigation/service_origin.hpp"

namespace tessellon::shell {

inline constexpr std::string_view kProbeUserAgent = "TessellonDesktop";
inline constexpr auto kProbeLimit = std::chrono::seconds(3);

struct StatusLine {
  bool valid = false;
  std::uint16_t code = 0;
  friend bool operator==(const StatusLine&, const StatusLine&) = default;
};

// The request bytes for `path` on `host:port`.
std::string health_request(std::string_view path, std::string_view host, std::uint16_t port);

// The first words of an answer as an HTTP/1.x status code; valid for codes 100 to 599.
StatusLine parse_status_line(std::string_view text);

// Connects to the origin's host and port and writes the GET request for `path`.
Task<std::expected<asio::ip::tcp::socket, error_code>> send_health_request(HttpOrigin origin,
                                                                           std::string path);

// What a probe read: the status line (valid or not), or nothing at all (connection or write
// failure), which reads as an invalid line.
Task<StatusLine> read_status_code(HttpOrigin origin, std::string path);

// GET /health on the origin under a deadline of `limit`: true only for a 2xx answer.
namespace detail {
Task<bool> probe_health(std::string origin, std::chrono::milliseconds limit);
}
inline Task<bool> probe_health(std::string origin, std::chrono::milliseconds limit = kProbeLimit) {
  return detail::probe_health(std::move(origin), limit);
}

}  // namespace tessellon::shell
