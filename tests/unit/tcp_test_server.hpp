#pragma once
// A one-connection TCP server on 127.0.0.1 for tests: it accepts one client, keeps what the
// client sent (up to the end of the request head), answers with fixed bytes, and then closes or
// holds the connection open until the server goes away.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <string>
#include <thread>

#include "loopback_listener.hpp"

namespace tessellon::testing {

class TcpTestServer {
 public:
  struct Behaviour {
    std::string reply;  // written once the request head arrived (or at once when not reading)
    bool read_request = true;
    bool hold_open = false;  // keep the connection until the server is destroyed
  };

  explicit TcpTestServer(Behaviour behaviour) : behaviour_(std::move(behaviour)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~TcpTestServer() {
    stop_ = true;
    thread_.join();
  }
  TcpTestServer(const TcpTestServer&) = delete;
  TcpTestServer& operator=(const TcpTestServer&) = delete;

  std::uint16_t port() const { return listener_.port(); }
  std::string origin() const { return listener_.origin(); }
  // What the client sent; waits for the connection to have been handled.
  std::string received() { return received_.get_future().get(); }

 private:
  bool wait_readable(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }

  void serve() {
    if (!wait_readable(listener_.fd())) {
      received_.set_value({});
      return;
    }
    const int conn = ::accept(listener_.fd(), nullptr, nullptr);
    std::string got;
    if (behaviour_.read_request) {
      char chunk[512];
      while (got.find("\r\n\r\n") == std::string::npos && wait_readable(conn)) {
        const ssize_t n = ::read(conn, chunk, sizeof chunk);
        if (n <= 0) break;
        got.append(chunk, static_cast<size_t>(n));
      }
    }
    received_.set_value(got);
    if (!behaviour_.reply.empty()) {
      (void)!::write(conn, behaviour_.reply.data(), behaviour_.reply.size());
    }
    if (behaviour_.hold_open) {
      while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(conn);
  }

  Behaviour behaviour_;
  LoopbackListener listener_;
  std::atomic<bool> stop_{false};
  std::promise<std::string> received_;
  std::thread thread_;
};

}  // namespace tessellon::testing
