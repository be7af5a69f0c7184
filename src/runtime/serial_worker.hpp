#pragma once
// A thread of its own, started by the first job, that runs jobs one after another, for blocking
// work that the main thread must never wait on (a file copied to another disk, the free space
// read). Each job gets a stop token. Dropping the worker never waits: it asks the running job
// and those still queued to stop, and lets the thread go; the jobs still queued run with the
// stop asked for (each does what must not be lost and no more), then the thread ends by itself,
// or with the process.

#include <functional>
#include <memory>
#include <stop_token>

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

  struct Line;

 private:
  std::shared_ptr<Line> line_;  // shared with the thread, which may outlive the worker
};

}  // namespace tessellon
