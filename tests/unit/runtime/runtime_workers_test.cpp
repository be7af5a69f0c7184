// A step that keeps its worker busy must not hold up other tasks while another worker is idle.
// The busy step below waits (up to a limit far past anything a loaded machine needs) for the other
// task to get through; on a runtime whose idle workers are never woken for what is ready, that
// never happens and the wait runs out.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "runtime/channels.hpp"
#include "runtime/deadline.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"

namespace tessellon {
namespace {

using namespace std::chrono_literals;

// A bound that only ends a failing test.
constexpr auto kPatience = 30s;

struct Signals {
  std::promise<void> armed;
  std::promise<void> through;
  std::shared_future<void> through_seen = through.get_future().share();
  std::promise<bool> busy_step_saw_it;
  Notify wake;
};

// The other task: arms its timer, says so, and reports when the timer has fired.
Task<void> timer_task(std::shared_ptr<Signals> s, std::chrono::milliseconds after) {
  asio::steady_timer timer(co_await asio::this_coro::executor, after);
  s->armed.set_value();
  co_await timer.async_wait(use_task);
  s->through.set_value();
}

// The other task: waits until woken, then reports it.
Task<void> woken_task(std::shared_ptr<Signals> s) {
  s->armed.set_value();
  co_await s->wake.notified();
  s->through.set_value();
}

enum class Waits { OtherTasksTimer, TaskItWakes };

// Comes back from a timer of its own (a completion taken from the reactor), then holds its
// worker until the other task is through or the patience runs out.
Task<void> busy_task(std::shared_ptr<Signals> s, Waits waits) {
  co_await sleep_for(20ms);
  if (waits == Waits::TaskItWakes) s->wake.notify_one();
  s->busy_step_saw_it.set_value(s->through_seen.wait_for(kPatience) ==
                                std::future_status::ready);
}

TEST(RuntimeWorkers, ABusyStepHoldsUpNothingElse) {
  for (const auto waits : {Waits::OtherTasksTimer, Waits::TaskItWakes}) {
    SCOPED_TRACE(waits == Waits::OtherTasksTimer ? "another task's timer" : "a task it wakes");
    Runtime rt(2);
    auto s = std::make_shared<Signals>();
    auto result = s->busy_step_saw_it.get_future();
    if (waits == Waits::OtherTasksTimer) {
      spawn_detached(rt.executor(), timer_task(s, 60ms));
    } else {
      spawn_detached(rt.executor(), woken_task(s));
    }
    s->armed.get_future().wait();
    spawn_detached(rt.executor(), busy_task(s, waits));
    EXPECT_TRUE(result.get());
  }
}

}  // namespace
}  // namespace tessellon
