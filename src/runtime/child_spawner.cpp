#include "runtime/child_spawner.hpp"

#include <signal.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace tessellon::process::spawner {
namespace {

class Spawner {
 public:
  static Spawner& instance() {
    static Spawner* spawner = new Spawner();  // never destroyed: the thread outlives every caller
    return *spawner;
  }

  void post(std::move_only_function<void()> job) {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
    wake_.notify_one();
  }

 private:
  Spawner() {
    std::thread([this] { loop(); }).detach();
  }

  void loop() {
    // Every signal stays blocked here: a new child starts with them blocked and sets its own
    // dispositions before it lets any through, so no handler of ours ever runs in it.
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, nullptr);
    std::unique_lock lock(mu_);
    for (;;) {
      wake_.wait(lock, [&] { return !jobs_.empty(); });
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // what it holds goes here, outside the lock
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::move_only_function<void()>> jobs_;
};

}  // namespace

void post(std::move_only_function<void()> job) {
  Spawner::instance().post(std::move(job));
}

}  // namespace tessellon::process::spawner
