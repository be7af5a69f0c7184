#include "runtime/serial_worker.hpp"

#include <exception>

#include "util/logging.hpp"

namespace tessellon {

SerialWorker::SerialWorker() = default;

SerialWorker::~SerialWorker() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void SerialWorker::post(Job job) {
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
    // The thread starts with the first job: a worker never used costs no thread.
    if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }
  wake_.notify_one();
}

void SerialWorker::run(std::stop_token stop) {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mu_);
      wake_.wait(lock, stop, [this] { return !jobs_.empty(); });
      if (stop.stop_requested()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      job(stop);
    } catch (const std::exception& e) {
      logging::get("tessellon_desktop_lib::runtime")->error("a disk job failed: {}", e.what());
    }
  }
}

}  // namespace tessellon
