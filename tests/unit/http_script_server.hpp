#pragma once
// A loopback HTTP server for tests that answers each connection from a script: the request's
// path picks the answers, and each path's answers are used in order (the last one repeats).
// An answer may also hold the connection open after writing, or never answer at all.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback_listener.hpp"

namespace tessellon::testing {

class HttpScriptServer {
 public:
  struct Answer {
    std::string bytes;       // written once the request head is in
    bool hold_open = false;  // keep the connection after writing, until the server goes
  };
  // path → answers in order
  using Script = std::map<std::string, std::vector<Answer>>;

  // On `port` of 127.0.0.1; 0: a port the system picks.
  explicit HttpScriptServer(Script script, std::uint16_t port = 0)
      : script_(std::move(script)), listener_(16, port) {
    thread_ = std::thread([this] { serve(); });
  }
  ~HttpScriptServer() {
    stop_ = true;
    thread_.join();
    for (int fd : held_) ::close(fd);
  }
  HttpScriptServer(const HttpScriptServer&) = delete;
  HttpScriptServer& operator=(const HttpScriptServer&) = delete;

  std::uint16_t port() const { return listener_.port(); }
  std::string origin() const { return listener_.origin(); }
  // The paths requested so far, in order.
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // A complete answer with a JSON body and its Content-Length.
  static Answer json(int status, const std::string& body, bool hold_open = false) {
    return {"HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\n" +
                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
            hold_open};
  }

 private:
  bool readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
  }

  void serve() {
    while (!stop_) {
      if (!readable(listener_.fd(), 20)) continue;
      const int conn = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      std::string head;
      char chunk[512];
      while (!stop_ && head.find("\r\n\r\n") == std::string::npos) {
        if (!readable(conn, 20)) continue;
        const ssize_t n = ::read(conn, chunk, sizeof chunk);
        if (n <= 0) break;
        head.append(chunk, static_cast<std::size_t>(n));
      }
      std::string path;
      if (const auto sp = head.find(' '); sp != std::string::npos) {
        path = head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
      }
      Answer answer{"", true};
      {
        std::lock_guard lock(mutex_);
        const std::size_t nth = used_[path]++;
        requests_.push_back(path);
        if (auto found = script_.find(path); found != script_.end() && !found->second.empty()) {
          answer = found->second[std::min(nth, found->second.size() - 1)];
        }
      }
      if (!answer.bytes.empty()) {
        (void)!::write(conn, answer.bytes.data(), answer.bytes.size());
      }
      if (answer.hold_open) {
        held_.push_back(conn);
      } else {
        ::close(conn);
      }
    }
  }

  Script script_;
  LoopbackListener listener_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::map<std::string, std::size_t> used_;
  std::vector<std::string> requests_;
  std::vector<int> held_;
  std::thread thread_;
};

}  // namespace tessellon::testing
