#pragma once
// Loopback ports for SSH forwards. A `ReservedPort` is a listening socket on 127.0.0.1: while it
// is open no other program can bind the port, so the port stays ours until just before ssh
// binds it itself.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "runtime/asio.hpp"

namespace tessellon::shell {

class ReservedPort {
 public:
  // Holds nothing (the shape a result needs before it is set).
  ReservedPort() = default;
  ReservedPort(ReservedPort&& other) noexcept;
  ReservedPort& operator=(ReservedPort&& other) noexcept;
  ReservedPort(const ReservedPort&) = delete;
  ReservedPort& operator=(const ReservedPort&) = delete;
  ~ReservedPort();

  std::uint16_t port() const { return port_; }
  // Releases the port now; the number stays readable.
  void close();

  // Listens on 127.0.0.1 at `port` (0: a port the system picks).
  static std::expected<ReservedPort, error_code> listen(std::uint16_t port);

 private:
  ReservedPort(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// The preferred port when it is given, not 0 and free; else any free port.
std::expected<ReservedPort, error_code> reserve_local_port(std::optional<std::uint16_t> preferred);

// Exactly `port`, or none when it is taken.
std::optional<ReservedPort> hold_local_port(std::uint16_t port);

// True when a socket table in the form of /proc/net/tcp or /proc/net/tcp6 holds a listening
// socket on `port`, whatever its address.
bool socket_table_listens(std::string_view table, std::uint16_t port);
// True when something on this computer listens on `port`; also true when the tables cannot be
// read, so a caller that waits on it goes ahead as it would without it.
bool local_port_listens(std::uint16_t port);

}  // namespace tessellon::shell
