#pragma once
// A thread of its own, started by the first job, that runs jobs one after another, for blocking
// work that the main thread must never wait on (a file copied to another disk, the free space
// read). Each job gets a stop token; dropping the worker asks the running job to stop, drops the
// jobs not begun and waits for the thread.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tessellon {

class SerialWorker {
 public:
  using Job = std::function<void(std::stop_token stop)>;

  SerialWorker();
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  // Queues `job` behind the others. An exception from it is logged.
  void post(Job job);

 private:
  void run(std::stop_token stop);

  std::mutex mu_;
  std::condition_variable_any wake_;
  std::deque<Job> jobs_;
  std::jthread thread_;  // started by the first post, once the members above exist
};

}  // namespace tessellon
