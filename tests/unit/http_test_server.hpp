/*
 * An accepting thread polls the listener and hands each connection to a thread of its own, which
 * reads the request head, looks up the path and writes the reply. The routes and the list of
 * requested paths are shared between the test and those threads under one mutex, so a test may add
 * routes while the server runs. The waiting and body-sending loops watch a stop flag that the
 * destructor sets before it joins the threads, so a long pause does not hold up the end of a test.
 */
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: each path answers with a fixed reply (status,
// headers, body, with or without a length, optionally pausing part-way), one request per
// connection. Requested paths are kept in order.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "loopback_listener.hpp"

namespace tessellon::testing {

class HttpTestServer {
 public:
  struct Reply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // When false, the head carries no Content-Length and the client learns where the body ends
    // only from the connection closing.
    bool send_length = true;
    // After this many body bytes, wait `pause` before sending the rest.
    std::size_t pause_after = std::string::npos;
    std::chrono::milliseconds pause{0};
    // The rest of the body one byte at a time, this far apart (zero: all at once).
    std::chrono::milliseconds drip{0};
    // After `body`, this many zero bytes made on the fly (a large body that the test never holds).
    std::uint64_t zeros = 0;
  };

  HttpTestServer() {
    thread_ = std::thread([this] { serve(); });
  }
  // The accepting thread is joined first because it alone appends to connections_; only after that
  // can the vector be walked without growing underneath the loop.
  ~HttpTestServer() {
    stop_ = true;
    thread_.join();
    for (auto& t : connections_) t.join();
  }
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  std::string origin() const { return listener_.origin(); }
  std::string url(const std::string& path) const { return origin() + path; }

  // A second call for the same path replaces the reply; a connection already being answered keeps
  // the copy it took.
  void route(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(reply);
  }
  std::vector<std::string> requested() {
    std::lock_guard lock(mutex_);
    return requested_;
  }

 private:
  // False on a timeout as well as on an error, so callers loop and look at the stop flag again. A
  // hang-up also counts as readable, and the read that follows then returns 0.
  bool wait_readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
  }

  void serve() {
    while (!stop_) {
      if (!wait_readable(listener_.fd(), 20)) continue;
      const int conn = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      connections_.emplace_back([this, conn] { answer(conn); });
    }
  }

  // One send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that has
  // gone away into a false result instead of a SIGPIPE that would end the test process.
  bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void answer(int conn) {
    std::string got;
    char chunk[1024];
    while (got.find("\r\n\r\n") == std::string::npos && !stop_) {
      if (!wait_readable(conn, 20)) continue;
      const ssize_t n = ::read(conn, chunk, sizeof chunk);
      if (n <= 0) break;
      got.append(chunk, static_cast<std::size_t>(n));
    }
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the path is the 2 characters from 4:
    // "/a". A head without a space gives an empty path.
    const auto first_space = got.find(' ');
    const auto second_space = got.find(' ', first_space + 1);
    const std::string path = first_space == std::string::npos
                                 ? std::string()
                                 : got.substr(first_space + 1, second_space - first_space - 1);
    Reply reply;
    {
      // The reply is copied out under the lock, so a slow reply never blocks route() or other
      // connections. Paths without a route are recorded too.
      std::lock_guard lock(mutex_);
      requested_.push_back(path);
      auto it = routes_.find(path);
      if (it != routes_.end()) {
        reply = it->second;
      } else {
        reply.status = 404;
        reply.body = "not found";
      }
    }
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nConnection: close\r\n";
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    if (reply.send_length) {
      head += "Content-Length: " + std::to_string(reply.body.size() + reply.zeros) + "\r\n";
    }
    head += "\r\n";
    write_all(conn, head);
    std::string_view body = reply.body;
    // The default of npos is never below the body size, so a reply pauses only when it names an
    // offset inside its body.
    if (reply.pause_after < body.size()) {
      write_all(conn, body.substr(0, reply.pause_after));
      const auto until = std::chrono::steady_clock::now() + reply.pause;
      while (!stop_ && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      body.remove_prefix(reply.pause_after);
    }
    if (reply.drip.count() > 0) {
      for (std::size_t i = 0; i < body.size() && !stop_; ++i) {
        if (!write_all(conn, body.substr(i, 1))) break;
        std::this_thread::sleep_for(reply.drip);
      }
      // The drip has sent the body, so the write below must find nothing left.
      body = {};
    }
    write_all(conn, body);
    // One block serves for the whole run: 100000 zeros go out as 65536 and then 34464.
    const std::string zeros(64 * 1024, '\0');
    for (std::uint64_t left = reply.zeros; left > 0 && !stop_;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
      if (!write_all(conn, std::string_view(zeros).substr(0, n))) break;
      left -= n;
    }
    ::shutdown(conn, SHUT_WR);
    ::close(conn);
  }

  LoopbackListener listener_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::map<std::string, Reply> routes_;
  std::vector<std::string> requested_;
  std::vector<std::thread> connections_;  // touched by the accepting thread only
  std::thread thread_;
};

}  // namespace tessellon::testing
