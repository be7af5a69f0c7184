/*
 * Asks a service for /health and judges it by the status line alone. The outer probe parses the
 * origin and races the read against a deadline. The read gets a socket on which the request is
 * already written, collects bytes up to the first line break and passes them to the parser. A bad
 * origin, a failed connection and a timeout all end as a plain false, so the caller learns no
 * reason.
 */
#include "shell/boot/health_probe.hpp"

#include <fmt/format.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "runtime/deadline.hpp"
#include "util/utf8.hpp"

namespace tessellon::shell {

namespace {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

// Checked before each read, so the buffer can pass it by less than one chunk: 255 bytes plus a
// full read of 64 gives 319.
constexpr std::size_t kHeadLimit = 256;
constexpr std::size_t kReadChunk = 64;

// Puts the error in ec instead of throwing it, so each network step can turn it into a return
// value.
auto redirect(error_code& ec) {
  return asio::redirect_error(use_task, ec);
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Splits on ASCII whitespace and stops after at_most words. The results are views into text, which
// has to outlive them.
std::vector<std::string_view> words(std::string_view text, std::size_t at_most) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size() && out.size() < at_most) {
    while (i < text.size() && is_space(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    // Trailing blanks leave i equal to start, and that must not count as a word.
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

std::optional<std::uint16_t> parse_code(std::string_view word) {
  if (word.starts_with('+')) word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Tested after each digit, so value is at most 65535 before the next one and 655359 after it,
    // which cannot overflow 32 bits.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// The host as an address literal, brackets removed, or none for a name.
std::optional<asio::ip::address> literal_address(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    // make_address takes the bare form, so "[::1]" becomes "::1".
    host = host.substr(1, host.size() - 2);
  }
  error_code ec;
  auto address = asio::ip::make_address(std::string(host), ec);
  if (ec) return std::nullopt;
  return address;
}

}  // namespace

std::string health_request(std::string_view path, std::string_view host, std::uint16_t port) {
  return fmt::format(
      "GET {} HTTP/1.1\r\nHost: {}:{}\r\nAccept: application/json\r\nUser-Agent: {}\r\n"
      "Connection: close\r\n\r\n",
      path, host, port, kProbeUserAgent);
}

StatusLine parse_status_line(std::string_view text) {
  const auto parts = words(text, 2);
  // "HTTP/1.1 200 OK" yields "HTTP/1.1" and "200"; the reason phrase is never split off or needed.
  if (parts.size() < 2 || parts[0].size() < 7 || !parts[0].starts_with("HTTP/1.")) return {};
  const auto code = parse_code(parts[1]);
  if (!code) return {};
  // A number outside the range is kept but marked invalid: 700 gives {false, 700}.
  return StatusLine{*code >= 100 && *code <= 599, *code};
}

Task<std::expected<tcp::socket, error_code>> send_health_request(HttpOrigin origin,
                                                                 std::string path) {
  const auto port = effective_port(origin);
  if (origin.host.empty() || !port) {
    co_return std::unexpected(make_error_code(asio::error::invalid_argument));
  }
  const auto ex = co_await asio::this_coro::executor;
  tcp::socket socket(ex);
  error_code ec;
  // A literal address connects directly; only a name goes through the resolver, whose results are
  // tried in turn.
  if (auto address = literal_address(origin.host)) {
    co_await socket.async_connect(tcp::endpoint(*address, *port), redirect(ec));
  } else {
    tcp::resolver resolver(ex);
    auto found = co_await resolver.async_resolve(origin.host, std::to_string(*port), redirect(ec));
    if (ec) co_return std::unexpected(ec);
    if (found.empty()) co_return std::unexpected(make_error_code(asio::error::host_not_found));
    co_await asio::async_connect(socket, found, redirect(ec));
  }
  if (ec) co_return std::unexpected(ec);
  // Must be a named local: asio::buffer only points at the bytes, and they have to live until the
  // write completes.
  const std::string request = health_request(path, origin.host, *port);
  co_await asio::async_write(socket, asio::buffer(request), redirect(ec));
  if (ec) co_return std::unexpected(ec);
  co_return std::move(socket);
}

Task<StatusLine> read_status_code(HttpOrigin origin, std::string path) {
  auto socket = co_await send_health_request(std::move(origin), std::move(path));
  if (!socket) co_return StatusLine{};
  std::string head;
  head.reserve(kReadChunk);
  for (;;) {
    if (head.size() >= 2 && head.find("\r\n") != std::string::npos) break;
    if (head.size() >= kHeadLimit) break;
    char chunk[kReadChunk];
    error_code ec;
    const std::size_t n = co_await socket->async_read_some(asio::buffer(chunk), redirect(ec));
    // A closed or failed connection ends the loop too, and whatever arrived before it is still
    // parsed.
    if (n == 0 || ec) break;
    head.append(chunk, n);
  }
  co_return parse_status_line(util::decode_utf8_lossy(head));
}

namespace detail {

Task<bool> probe_health(std::string origin_url, std::chrono::milliseconds limit) {
  auto origin = parse_origin(origin_url);
  if (!origin) co_return false;
  Deadline deadline(limit);
  std::string path = "/health";
  // Index 0 means the read finished first; otherwise the deadline did. The side still running is
  // cancelled.
  auto outcome =
      co_await (read_status_code(std::move(*origin), std::move(path)) || deadline.wait());
  if (outcome.index() != 0) co_return false;
  const StatusLine line = std::get<0>(outcome);
  co_return line.valid&& line.code >= 200 && line.code <= 299;
}

}  // namespace detail

}  // namespace tessellon::shell
