#include "runtime/child_reaper.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tessellon::process::reaper {
namespace {

struct Hangup {
  int fd;
  std::move_only_function<int()> then;
};

class Reaper {
 public:
  static Reaper& instance() {
    static Reaper* reaper = new Reaper();  // never destroyed: children may be dropped at exit
    return *reaper;
  }

  void adopt(int pidfd) {
    {
      std::lock_guard lock(mu_);
      pending_pidfds_.push_back(pidfd);
    }
    wake();
  }

  void after_hangup(int fd, std::move_only_function<int()> then) {
    {
      std::lock_guard lock(mu_);
      pending_hangups_.push_back({fd, std::move(then)});
    }
    wake();
  }

 private:
  Reaper() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    std::thread([this] { loop(); }).detach();
  }

  void wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
  }

  void loop() {
    std::vector<int> pidfds;
    std::vector<Hangup> hangups;
    for (;;) {
      std::vector<pollfd> polled;
      polled.push_back({wake_, POLLIN, 0});
      for (const Hangup& h : hangups) polled.push_back({h.fd, 0, 0});  // hang-up is always polled
      for (int fd : pidfds) polled.push_back({fd, POLLIN, 0});
      if (::poll(polled.data(), polled.size(), -1) < 0) {
        if (errno == EINTR) continue;
        // poll itself failed (out of memory, too many fds): look again after a pause rather
        // than spin; the sweep below still reaps whoever has exited.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (pollfd& p : polled) p.revents = 0;
      }
      std::uint64_t n;
      [[maybe_unused]] auto r = ::read(wake_, &n, sizeof n);  // non-blocking
      // Hang-ups first, by their place in `polled`; their pidfds join the sweep below.
      std::vector<Hangup> waiting;
      for (std::size_t i = 0; i < hangups.size(); ++i) {
        if ((polled[1 + i].revents & (POLLHUP | POLLERR | POLLNVAL)) == 0) {
          waiting.push_back(std::move(hangups[i]));
          continue;
        }
        if (const int pidfd = hangups[i].then(); pidfd >= 0) pidfds.push_back(pidfd);
      }
      hangups = std::move(waiting);  // the finished ones' `then` are destroyed here
      {
        std::lock_guard lock(mu_);
        pidfds.insert(pidfds.end(), pending_pidfds_.begin(), pending_pidfds_.end());
        pending_pidfds_.clear();
        for (Hangup& h : pending_hangups_) hangups.push_back(std::move(h));
        pending_hangups_.clear();
      }
      std::erase_if(pidfds, [](int fd) {
        siginfo_t info{};
        if (::waitid(P_PIDFD, static_cast<id_t>(fd), &info, WEXITED | WNOHANG) == 0 &&
            info.si_pid == 0) {
          return false;  // still running
        }
        ::close(fd);
        return true;
      });
    }
  }

  int wake_;
  std::mutex mu_;
  std::vector<int> pending_pidfds_;
  std::vector<Hangup> pending_hangups_;
};

}  // namespace

void adopt(int pidfd) {
  Reaper::instance().adopt(pidfd);
}

void after_hangup(int fd, std::move_only_function<int()> then) {
  Reaper::instance().after_hangup(fd, std::move(then));
}

}  // namespace tessellon::process::reaper
