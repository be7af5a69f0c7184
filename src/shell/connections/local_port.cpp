/*
 * Opens, holds and looks up listening TCP ports on the loopback address. The socket's descriptor
 * has a single owner: moves hand it over and leave -1 behind, and close() or the destructor ends
 * it. Both reserving functions go through `ReservedPort::listen`, one falling back to a port the
 * system picks, the other giving up. The lookup at the end opens no socket: it reads the kernel's
 * tables as text and searches them for a listening row.
 */
#include "shell/connections/local_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <utility>

namespace tessellon::shell {
namespace {

constexpr int kBacklog = 128;

// Reads errno, so call it right after the call that failed, before another system call can change
// the value.
error_code last_error() {
  return error_code(errno, boost::system::system_category());
}

}  // namespace

ReservedPort::ReservedPort(ReservedPort&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}

ReservedPort& ReservedPort::operator=(ReservedPort&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    port_ = other.port_;
  }
  return *this;
}

ReservedPort::~ReservedPort() {
  close();
}

void ReservedPort::close() {
  // The descriptor is set to -1 before the system call, so a second close(), or the destructor
  // after an explicit one, does nothing.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::expected<ReservedPort, error_code> ReservedPort::listen(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(last_error());
  // Owns the descriptor from here on, so each early return below closes it.
  ReservedPort reserved(fd, port);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, kBacklog) != 0) {
    // The error is built before `reserved` is destroyed, so the close in its destructor can't
    // overwrite errno first.
    return std::unexpected(last_error());
  }
  socklen_t length = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    return std::unexpected(last_error());
  }
  // With `port` 0 the number is known only after the bind, so it is read back from the socket.
  reserved.port_ = ntohs(addr.sin_port);
  return reserved;
}

std::expected<ReservedPort, error_code> reserve_local_port(std::optional<std::uint16_t> preferred) {
  if (preferred && *preferred != 0) {
    // Whatever the error was, a failed try at the preferred port is dropped and the system picks
    // instead.
    if (auto held = ReservedPort::listen(*preferred)) return held;
  }
  return ReservedPort::listen(0);
}

std::optional<ReservedPort> hold_local_port(std::uint16_t port) {
  if (port == 0) return std::nullopt;
  auto held = ReservedPort::listen(port);
  if (!held) return std::nullopt;
  return std::move(*held);
}

bool socket_table_listens(std::string_view table, std::uint16_t port) {
  constexpr std::string_view kListen = "0A";
  std::size_t start = table.find('\n');  // past the heading
  // `start` stands on the newline before the next row. A table without a newline has no rows and
  // gives false.
  while (start != std::string_view::npos && start < table.size()) {
    const std::size_t end = std::min(table.find('\n', start + 1), table.size());
    const std::string_view line = table.substr(start + 1, end - start - 1);
    start = end;
    // "  N: LOCAL_ADDR:PORT REMOTE_ADDR:PORT ST ..." with the addresses and ports in hex.
    std::string_view fields[4];
    std::size_t at = 0;
    for (auto& field : fields) {
      at = line.find_first_not_of(' ', at);
      if (at == std::string_view::npos) break;
      const std::size_t stop = std::min(line.find(' ', at), line.size());
      field = line.substr(at, stop - at);
      at = stop;
    }
    // Fields a short line lacks stay empty, so such a line is skipped here.
    if (fields[3] != kListen) continue;
    const std::size_t colon = fields[1].rfind(':');
    if (colon == std::string_view::npos) continue;
    // In "0100007F:1F90" the text after the last colon is 1F90, which is 8080. Below, the whole
    // text must parse as hex, so trailing characters rule the row out.
    const std::string_view hex = fields[1].substr(colon + 1);
    unsigned value = 0;
    const auto [end_of_number, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
    if (ec == std::errc() && end_of_number == hex.data() + hex.size() && value == port) return true;
  }
  return false;
}

bool local_port_listens(std::uint16_t port) {
  bool read_any = false;
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(path);
    if (!in) continue;
    const std::string table{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    read_any = true;
    if (socket_table_listens(table, port)) return true;
  }
  return !read_any;
}

}  // namespace tessellon::shell
