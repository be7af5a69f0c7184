// Dropping a worker never waits on the job it runs: the job is asked to stop, what is queued
// still runs with the stop asked for, and the thread ends by itself.

#include "runtime/serial_worker.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>

namespace tessellon {
namespace {

using namespace std::chrono_literals;

TEST(SerialWorker, DroppingItNeverWaitsAndTheQueuedJobsStillRunAskedToStop) {
  std::promise<void> started;
  std::promise<void> release;  // holds the first job as a hung disk would
  std::shared_future<void> released = release.get_future().share();
  std::promise<bool> first_saw_stop;
  std::promise<bool> second_saw_stop;
  auto worker = std::make_optional<SerialWorker>();
  worker->post([&started, released, &first_saw_stop](std::stop_token stop) {
    started.set_value();
    released.wait();
    first_saw_stop.set_value(stop.stop_requested());
  });
  worker->post([&second_saw_stop](std::stop_token stop) {
    second_saw_stop.set_value(stop.stop_requested());
  });
  started.get_future().wait();
  // A reset that waited for the held job would never return: the job is let go only below.
  worker.reset();
  release.set_value();
  auto first = first_saw_stop.get_future();
  auto second = second_saw_stop.get_future();
  ASSERT_EQ(second.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
}

}  // namespace
}  // namespace tessellon
