#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/use_future.hpp>
#include <future>
#include <thread>

#include "runtime/async_lock.hpp"
#include "runtime/async_slots.hpp"
#include "runtime/channels.hpp"
#include "runtime/deadline.hpp"
#include "runtime/main_thread.hpp"
#include "runtime/named_lock.hpp"
#include "runtime/try_gate.hpp"
#include "main_loop_thread.hpp"
#include "test_support.hpp"

namespace tessellon {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using testing::MainLoopThread;
using testing::run_task;

// Whether `wait` ends before a short timer does.
Task<bool> ends_soon(Task<void> wait, std::chrono::milliseconds within = 100ms) {
  auto r = co_await (std::move(wait) || sleep_for(within));
  co_return r.index() == 0;
}

TEST(Notify, KeepsOneStoredWakeUp) {
  Runtime rt(2);
  Notify n;
  n.notify_one();
  n.notify_one();  // coalesces with the first
  EXPECT_TRUE(run_task(rt, ends_soon(n.notified())));
  EXPECT_FALSE(run_task(rt, ends_soon(n.notified())));
}

TEST(Notify, WakesAWaiter) {
  Runtime rt(2);
  Notify n;
  auto waiting =
      asio::co_spawn(task_strand(rt.executor()), ends_soon(n.notified(), 2s), asio::use_future);
  std::this_thread::sleep_for(50ms);
  n.notify_one();
  EXPECT_TRUE(waiting.get());
}

TEST(Watch, ReceiversSeeOnlyNewerValues) {
  Runtime rt(2);
  Watch<int> w(0);
  auto rx = w.subscribe();
  EXPECT_FALSE(rx.has_changed());
  EXPECT_FALSE(run_task(rt, ends_soon(rx.changed())));
  w.send_replace(1);
  w.send_replace(2);
  EXPECT_TRUE(rx.has_changed());
  EXPECT_TRUE(run_task(rt, ends_soon(rx.changed())));
  EXPECT_EQ(rx.borrow(), 2);
  EXPECT_FALSE(run_task(rt, ends_soon(rx.changed())));  // both sends were seen at once
  auto late = w.subscribe();
  EXPECT_FALSE(late.has_changed());
}

TEST(OneShot, FiresOnceAndADroppedSenderNeverFires) {
  Runtime rt(2);
  {
    auto [tx, rx] = make_one_shot();
    EXPECT_TRUE(tx.fire());
    EXPECT_FALSE(tx.fire());
    EXPECT_TRUE(run_task(rt, ends_soon(rx.wait())));
    EXPECT_TRUE(run_task(rt, ends_soon(rx.wait())));  // stays fired
  }
  {
    auto [tx, rx] = make_one_shot();
    { auto dropped = std::move(tx); }
    EXPECT_FALSE(run_task(rt, ends_soon(rx.wait())));
  }
  OneShotReceiver none;
  EXPECT_FALSE(run_task(rt, ends_soon(none.wait())));
}

TEST(TryGate, TurnsASecondTakerAwayUntilThePermitIsDropped) {
  TryGate gate;
  auto first = gate.try_acquire();
  ASSERT_TRUE(first);
  EXPECT_FALSE(gate.try_acquire());
  auto moved = std::move(*first);
  first.reset();
  EXPECT_TRUE(gate.is_taken());  // the moved permit still holds it
  { auto gone = std::move(moved); }
  EXPECT_TRUE(gate.try_acquire());
}

TEST(AsyncLock, HoldersNeverOverlap) {
  Runtime rt(4);
  AsyncLock lock;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::vector<std::future<void>> done;
  for (int i = 0; i < 50; ++i) {
    done.push_back(asio::co_spawn(
        task_strand(rt.executor()),
        [&]() -> Task<void> {
          auto guard = co_await lock.lock();
          if (inside.fetch_add(1) != 0) overlaps++;
          co_await sleep_for(1ms);
          inside.fetch_sub(1);
        },
        asio::use_future));
  }
  for (auto& f : done) f.get();
  EXPECT_EQ(overlaps.load(), 0);
}

// Takes the lock and lets it go again. Raced against a timer (`||`), it is cancelled where it
// waits when the timer wins.
Task<void> take_and_let_go(AsyncLock& lock) {
  auto guard = co_await lock.lock();
}

TEST(AsyncLock, ACancelledWaiterDoesNotTakeTheLock) {
  Runtime rt(2);
  AsyncLock lock;
  run_task(rt, [&]() -> Task<void> {
    auto held = co_await lock.lock();
    auto r = co_await (take_and_let_go(lock) || sleep_for(30ms));
    EXPECT_EQ(r.index(), 1u);
  }());
  // The lock is free again: the held guard was dropped and the cancelled wait took nothing.
  EXPECT_TRUE(run_task(rt, [&]() -> Task<bool> {
    auto r = co_await (take_and_let_go(lock) || sleep_for(500ms));
    co_return r.index() == 0;
  }()));
}

// Waiters parked for a slot end at once when the slots close, and so does every later take.
TEST(AsyncSlots, ClosingEndsTheWaitersAndEveryLaterTake) {
  Runtime rt(2);
  AsyncSlots slots(1);
  auto taker = [&]() -> Task<void> { auto slot = co_await slots.take(); };
  std::optional<AsyncSlots::Slot> held;
  run_task(rt, [&]() -> Task<void> { held.emplace(co_await slots.take()); }());
  std::vector<std::future<void>> waiting;
  for (int i = 0; i < 2; ++i) {
    waiting.push_back(asio::co_spawn(task_strand(rt.executor()), taker(), asio::use_future));
  }
  for (auto& w : waiting) EXPECT_EQ(w.wait_for(30ms), std::future_status::timeout);
  slots.close();
  EXPECT_TRUE(slots.closed());
  for (auto& w : waiting) {
    ASSERT_EQ(w.wait_for(30s), std::future_status::ready);
    EXPECT_THROW(w.get(), boost::system::system_error);
  }
  held.reset();  // a slot given back after the close starts nothing
  EXPECT_EQ(slots.free(), 1u);
  EXPECT_THROW(run_task(rt, taker()), boost::system::system_error);
}

TEST(NamedLock, AThrowingHolderPoisonsTheLock) {
  NamedMutex<int> m("shell state", 1);
  EXPECT_THROW(m.with([](int& v) {
    v = 2;
    throw std::runtime_error("boom");
  }),
               std::runtime_error);
  EXPECT_TRUE(m.is_poisoned());
  try {
    m.lock();
    FAIL() << "a poisoned lock was taken";
  } catch (const LockPoisoned& e) {
    EXPECT_STREQ(e.what(), "shell state");
  }

  NamedRwLock<int> rw("cli", 0);
  EXPECT_NO_THROW(rw.with_read([](const int&) {}));
  EXPECT_THROW(rw.with_write([](int&) { throw 1; }), int);
  try {
    rw.read();
    FAIL() << "a poisoned lock was read";
  } catch (const LockPoisoned& e) {
    EXPECT_STREQ(e.what(), "cli");
  }
}

TEST(NamedLock, AnOrdinaryHolderLeavesItClean) {
  NamedMutex<int> m("settings");
  m.with([](int& v) { v = 5; });
  EXPECT_FALSE(m.is_poisoned());
  EXPECT_EQ(m.with([](int& v) { return v; }), 5);
}

TEST(OnMain, RunsOnTheMainThreadAndResumesWithTheResult) {
  MainLoopThread main;
  Runtime rt(2);
  auto [ran_on, value] = run_task(rt, []() -> Task<std::pair<std::thread::id, int>> {
    co_return co_await on_main([] { return std::pair{std::this_thread::get_id(), 42}; });
  }());
  EXPECT_EQ(ran_on, main.id());
  EXPECT_EQ(value, 42);

  EXPECT_THROW(run_task(rt,
                        []() -> Task<void> {
                          co_await on_main([] { throw std::logic_error("from main"); });
                        }()),
               std::logic_error);
}

// Once the app has closed the hop, work handed to the main thread does not run: neither what was
// queued before nor what comes after the loop let go of its context (GLib would otherwise run
// that at once on the worker).
TEST(MainThreadHop, NothingRunsOnceTheMainThreadIsClosed) {
  Runtime rt(2);
  testing::MainLoopThread main;
  std::atomic<int> ran{0};
  auto hop = [&rt, &ran] {
    return asio::co_spawn(
        task_strand(rt.executor()),
        [](std::atomic<int>& ran) -> Task<bool> {
          auto work = [&ran] { ++ran; };
          try {
            co_await on_main(std::move(work));
          } catch (const MainLoopGone&) {
            co_return true;
          }
          co_return false;
        }(ran),
        asio::use_future);
  };

  std::promise<void> release;
  main.hold_until(release.get_future().share());
  auto queued = hop();
  std::this_thread::sleep_for(100ms);  // the call waits behind the busy loop
  close_main_thread();
  release.set_value();
  EXPECT_TRUE(queued.get());

  main.quit();  // the loop has returned; its context is nobody's now
  EXPECT_TRUE(hop().get());
  post_to_main([&ran] { ++ran; });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ran.load(), 0);
}

TEST(JoinHandle, JoinsAndAborts) {
  Runtime rt(2);
  std::atomic<bool> finished{false};
  // The closure must outlive the task: its captures live there, not in the coroutine.
  auto body = [&]() -> Task<void> {
    co_await sleep_for(10ms);
    finished = true;
  };
  auto quick = spawn(rt.executor(), body());
  run_task(rt, quick.join());
  EXPECT_TRUE(finished);
  EXPECT_TRUE(quick.finished());

  auto slow = spawn(rt.executor(), []() -> Task<void> { co_await sleep_for(1h); }());
  slow.abort();
  EXPECT_TRUE(run_task(rt, ends_soon(slow.join(), 2s)));
}

}  // namespace
}  // namespace tessellon

namespace tessellon {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

// A wait that lost a race must not swallow the wake-up meant for the next one.
TEST(WaitQueue, ACancelledWaiterLeavesTheWakeUpForTheNext) {
  Runtime rt(2);
  Notify n;
  const bool got = testing::run_task(rt, [&]() -> Task<bool> {
    auto lost = co_await (n.notified() || sleep_for(20ms));
    EXPECT_EQ(lost.index(), 1u);
    n.notify_one();
    auto won = co_await (n.notified() || sleep_for(30s));
    co_return won.index() == 0;
  }());
  EXPECT_TRUE(got);
}

}  // namespace
}  // namespace tessellon
