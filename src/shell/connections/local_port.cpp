#include "shell/connections/local_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tessellon::shell {
namespace {

constexpr int kBacklog = 128;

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
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::expected<ReservedPort, error_code> ReservedPort::listen(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(last_error());
  ReservedPort reserved(fd, port);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, kBacklog) != 0) {
    return std::unexpected(last_error());
  }
  socklen_t length = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    return std::unexpected(last_error());
  }
  reserved.port_ = ntohs(addr.sin_port);
  return reserved;
}

std::expected<ReservedPort, error_code> reserve_local_port(std::optional<std::uint16_t> preferred) {
  if (preferred && *preferred != 0) {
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

}  // namespace tessellon::shell
