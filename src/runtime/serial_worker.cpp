#include "runtime/serial_worker.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "util/logging.hpp"

namespace tessellon {

struct SerialWorker::Line {
  std::mutex mu;
  std::condition_variable wake;
  std::deque<Job> jobs;
  std::stop_source stop;
  bool started = false;
  bool let_go = false;

  void run() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mu);
        wake.wait(lock, [this] { return !jobs.empty() || let_go; });
        if (jobs.empty()) return;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      try {
        job(stop.get_token());
      } catch (const std::exception& e) {
        logging::get("tessellon_desktop_lib::runtime")->error("a disk job failed: {}", e.what());
      }
    }
  }
};

SerialWorker::SerialWorker() : line_(std::make_shared<Line>()) {}

SerialWorker::~SerialWorker() {
  {
    std::lock_guard lock(line_->mu);
    line_->let_go = true;
  }
  line_->stop.request_stop();
  line_->wake.notify_one();
}

void SerialWorker::post(Job job) {
  {
    std::lock_guard lock(line_->mu);
    line_->jobs.push_back(std::move(job));
    // The thread starts with the first job: a worker never used costs no thread. It holds the
    // line, so it may run on after the worker is gone.
    if (!line_->started) {
      line_->started = true;
      std::thread([line = line_] { line->run(); }).detach();
    }
  }
  line_->wake.notify_one();
}

}  // namespace tessellon
