// How late a task's 10 ms timer fires while another task's step keeps a worker busy for 200 ms,
// on a runtime of two workers, beside the same timer with nothing else running (its floor). The
// busy step comes back from a timer of its own first, as a step that handles a read or a wait
// does. Each run's time is the timer's wait from arming to its handler.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include "runtime/deadline.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"

namespace {

using namespace tessellon;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kTimer = 10ms;
constexpr auto kBusy = 200ms;

struct Run {
  std::promise<void> armed;
  std::promise<Clock::duration> waited;
  std::promise<void> busy_done;
};

Task<void> timer_task(std::shared_ptr<Run> run) {
  asio::steady_timer timer(co_await asio::this_coro::executor, kTimer);
  const auto start = Clock::now();
  run->armed.set_value();
  co_await timer.async_wait(use_task);
  run->waited.set_value(Clock::now() - start);
}

Task<void> busy_task(std::shared_ptr<Run> run) {
  co_await sleep_for(1ms);
  const auto until = Clock::now() + kBusy;
  std::atomic<unsigned> spin{0};
  while (Clock::now() < until) spin.fetch_add(1, std::memory_order_relaxed);
  run->busy_done.set_value();
}

void timer_runs(benchmark::State& state, bool beside_busy_step) {
  Runtime rt(2);
  for (auto _ : state) {
    auto run = std::make_shared<Run>();
    auto waited = run->waited.get_future();
    auto busy_done = run->busy_done.get_future();
    spawn_detached(rt.executor(), timer_task(run));
    run->armed.get_future().wait();
    if (beside_busy_step) {
      spawn_detached(rt.executor(), busy_task(run));
    } else {
      run->busy_done.set_value();
    }
    state.SetIterationTime(std::chrono::duration<double>(waited.get()).count());
    busy_done.wait();
  }
}

void BM_TimerAlone(benchmark::State& state) {
  timer_runs(state, false);
}
BENCHMARK(BM_TimerAlone)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_TimerBesideBusyStep(benchmark::State& state) {
  timer_runs(state, true);
}
BENCHMARK(BM_TimerBesideBusyStep)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
