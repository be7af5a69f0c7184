/*
 * Drives the usage tracker inside one process, with a clock the test moves and a fake in place of
 * the command-line tool. Recorded events wait in the tracker's queue; a hand-over cuts them into
 * batches of at most 100 and passes each to the fake, whose answer decides whether the batch is
 * done, goes back to the queue or is dropped. Answers and hooks must be set on the fake before the
 * hand-over that should meet them. The fake clock governs heartbeats and focus time, while ticks
 * and the flush limit run in real time, hence the short sleeps.
 */
#include "telemetry/usage_tracker.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "runtime/deadline.hpp"
#include "test_support.hpp"
#include "util/logging.hpp"

namespace tessellon::telemetry {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using Answer = std::expected<cli::TrackResult, cli::CliError>;

// Monotonic and wall time that only move when the test says so.
struct FakeClock {
  // Atomic because the tracking task reads the time on a runtime thread while the test moves it.
  std::atomic<std::int64_t> offset_ns{0};
  const Instant base = Instant(1000h);

  void advance(Duration d) { offset_ns += d.count(); }
  Instant now() const { return base + Duration(offset_ns.load()); }
  // The monotonic reader holds a pointer to this object, so the clock must outlive every tracker
  // built on it. Wall time stays fixed, as no test here looks at it.
  UsageClock clock() {
    return UsageClock{[this] { return now(); },
                      [] { return std::chrono::system_clock::time_point(1800000000s); }};
  }
};

// The tool's side of `desktop track`: keeps every batch, answers from a script (accepting the
// whole batch when the script is empty), and can hang until the run is dropped.
struct FakeTool {
  struct Call {
    cli::CliTool tool;
    std::vector<nlohmann::json> events;
  };

  // Returns a copy made under the lock, so a test can index into it while a running task adds more
  // calls.
  std::vector<Call> calls() {
    std::lock_guard lock(mu);
    return calls_;
  }
  std::size_t call_count() {
    std::lock_guard lock(mu);
    return calls_.size();
  }
  // Answers are used up one per call, first in, first out.
  void answer_next(Answer answer) {
    std::lock_guard lock(mu);
    script.push_back(std::move(answer));
  }

  std::mutex mu;
  std::vector<Call> calls_;
  std::deque<Answer> script;
  std::function<void()> during;  // runs inside every call, before it answers
  // Neither this nor `during` is guarded by the mutex, so tests change them while no call is
  // running.
  bool hang = false;
};

// The parameters are taken by value because a coroutine keeps its own copies across a suspension;
// references could dangle by then.
Task<Answer> fake_track(std::shared_ptr<FakeTool> fake, cli::CliTool tool, std::string lines) {
  FakeTool::Call call{std::move(tool), {}};
  std::size_t start = 0;
  // Each event must end with a newline, since the next search starts one past it. With "{}\n[]\n"
  // the pieces begin at 0 and 3, and start then reaches 6, the length, which ends the loop.
  while (start < lines.size()) {
    const std::size_t end = lines.find('\n', start);
    call.events.push_back(nlohmann::json::parse(lines.substr(start, end - start)));
    start = end + 1;
  }
  // Counted before the call is moved into the list, which leaves its events unusable here.
  const auto count = static_cast<std::uint32_t>(call.events.size());
  std::optional<Answer> scripted;
  {
    // The scope ends the lock before the hook and the suspension below. The hook may call back
    // into this fake, and a mutex must not be held over a co_await that can resume on another
    // thread. Storing the call first lets a test see that a run has begun while it still hangs.
    std::lock_guard lock(fake->mu);
    fake->calls_.push_back(std::move(call));
    if (!fake->script.empty()) {
      scripted = std::move(fake->script.front());
      fake->script.pop_front();
    }
  }
  if (fake->during) fake->during();
  // An hour is longer than any limit used here, so a hanging run ends by being cancelled, not by
  // answering.
  if (fake->hang) co_await sleep_for(1h);
  if (scripted) co_return std::move(*scripted);
  co_return cli::TrackResult{count, 0, false};
}

// Holds a shared pointer in the coroutine, so the tracker lives as long as the hand-over, and
// discards the count.
Task<void> send_in_background(std::shared_ptr<UsageTracker> tracker) {
  co_await tracker->send_usage_events(std::nullopt);
}

// The lambda is an ordinary function that calls the coroutine. The fake is copied into the
// coroutine's own parameters, so nothing depends on the lambda still existing after a suspension.
TrackSender sender_for(std::shared_ptr<FakeTool> fake) {
  return [fake](cli::CliTool tool, std::string lines) {
    return fake_track(fake, std::move(tool), std::move(lines));
  };
}

// The numbers the test gave its events, in the order given.
std::vector<std::uint64_t> numbers(const std::vector<nlohmann::json>& events) {
  // record_numbered stores each event's number as its sign-in duration, so duration_s tells which
  // events a batch holds and in what order.
  std::vector<std::uint64_t> out;
  for (const auto& e : events) out.push_back(e["properties"]["duration_s"].get<std::uint64_t>());
  return out;
}
std::vector<std::uint64_t> numbers(const std::vector<UsageEvent>& events) {
  std::vector<std::uint64_t> out;
  // Queued events hold typed values; std::get throws if the duration is not an unsigned 64-bit
  // number.
  for (const auto& e : events)
    out.push_back(std::get<std::uint64_t>(e.properties.at("duration_s")));
  return out;
}
// Half open: range(0, 3) is 0, 1, 2, and range(0, 0) is empty, which the failure cases use for a
// dropped batch.
std::vector<std::uint64_t> range(std::uint64_t from, std::uint64_t to) {
  std::vector<std::uint64_t> out;
  for (auto i = from; i < to; ++i) out.push_back(i);
  return out;
}

// The sink and the fallback differ in path, so a recorded call shows which of them the tracker
// used.
const cli::CliTool kSink{"/opt/tessellon/bin/tessellon", {}, {}, {}};
const cli::CliTool kFallback{"/seed/cli/tessellon", {}, std::string("/usr/bin"), {}};

class UsageTrackerTest : public ::testing::Test {
 protected:
  // The sender is bound to the fake that fake_ points to at this moment. A test that wants a fresh
  // fake must replace it before calling make.
  std::shared_ptr<UsageTracker> make(bool first_run = false, Timing timing = fast()) {
    TrackerOptions options{timing, clock_.clock(), sender_for(fake_)};
    return std::make_shared<UsageTracker>(first_run, std::move(options));
  }
  // A tick every 5 ms, a heartbeat every 1800 s of the fake clock, and 500 ms of real time for a
  // flush.
  static Timing fast() { return Timing{5ms, 1800s, 500ms}; }

  // Events told apart by their number, 0 first.
  static void record_numbered(UsageTracker& t, std::uint64_t from, std::uint64_t to) {
    for (auto i = from; i < to; ++i) t.record_usage_event(SignInCompleted{SignInVia::AppMenu, i});
  }
  std::size_t send(UsageTracker& t, std::optional<cli::CliTool> fallback = std::nullopt) {
    return testing::run_task(rt_, t.send_usage_events(std::move(fallback)));
  }
  JoinHandle start_tracking(const std::shared_ptr<UsageTracker>& t) {
    return spawn(rt_.executor(), run_usage_tracking(t));
  }
  // Abort only asks the task to end; after the join no pass is running, so the queue and the calls
  // hold still for the checks that follow.
  void stop(JoinHandle& task) {
    task.abort();
    testing::run_task(rt_, task.join());
  }

  // Members are destroyed in reverse order, so the runtime goes first, before the fake and the
  // clock its tasks may still use.
  FakeClock clock_;
  std::shared_ptr<FakeTool> fake_ = std::make_shared<FakeTool>();
  Runtime rt_{2};
};

TEST_F(UsageTrackerTest, WhileUndecidedTheOldestGiveWayAtTwoHundredAndOneAndNothingIsSent) {
  auto tracker = make();
  // Events 0 to 200 are 201, one more than fits, so number 0 is pushed out and 1 to 200 remain.
  record_numbered(*tracker, 0, 201);
  EXPECT_EQ(numbers(tracker->queued_events()), range(1, 201));

  auto task = start_tracking(tracker);
  tracker->wake();
  std::this_thread::sleep_for(100ms);  // many passes of a 5 ms tick
  stop(task);
  EXPECT_EQ(fake_->call_count(), 0u);
  EXPECT_EQ(tracker->queued_events().size(), usage_queue_max);
  EXPECT_EQ(tracker->mode(), TrackingMode::Undecided);
}

TEST_F(UsageTrackerTest, TurningOnWith150WaitingSendsHundredThenFiftyInOrder) {
  auto tracker = make(false, Timing{1h, 1800s, 2s});  // only a wake-up can start a pass
  record_numbered(*tracker, 0, 150);
  auto task = start_tracking(tracker);
  // Set with the task already running, so the wake-up it causes starts the pass. That one pass
  // goes on until the queue is empty: 100 events, then 50.
  tracker->set_usage_sink(true, kSink);
  ASSERT_TRUE(eventually([&] { return fake_->call_count() == 2; }));
  stop(task);
  const auto calls = fake_->calls();
  EXPECT_EQ(numbers(calls[0].events), range(0, 100));
  EXPECT_EQ(numbers(calls[1].events), range(100, 150));
  EXPECT_EQ(calls[0].tool, kSink);
  EXPECT_TRUE(tracker->queued_events().empty());
}

TEST_F(UsageTrackerTest, OneHandOverSendsEveryBatchAndCountsThem) {
  auto tracker = make();
  record_numbered(*tracker, 0, 150);
  tracker->set_usage_sink(true, kSink);
  EXPECT_EQ(send(*tracker), 150u);
  EXPECT_EQ(fake_->call_count(), 2u);
}

TEST_F(UsageTrackerTest, TheHundredthWaitingEventWakesTheTaskButTheSettingsSwitchDoesNot) {
  auto tracker = make(false, Timing{1h, 1800s, 2s});  // only a wake-up can start a pass
  // Gives the tracker a sink while leaving usage off, so that the later switch turns it on without
  // a new sink and its wake-up.
  tracker->set_usage_sink(false, kSink);              // off: no wake-up
  auto task = start_tracking(tracker);
  tracker->set_tracking_mode(true);
  record_numbered(*tracker, 0, 99);
  // Switching on again with 99 events waiting must not start a pass either. The short sleep after
  // it gives an unwanted one time to show.
  tracker->set_tracking_mode(true);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(fake_->call_count(), 0u);
  record_numbered(*tracker, 99, 100);
  ASSERT_TRUE(eventually([&] { return fake_->call_count() == 1; }));
  stop(task);
  EXPECT_EQ(numbers(fake_->calls()[0].events), range(0, 100));
}

TEST_F(UsageTrackerTest, OffDropsTheQueueAndEveryLaterEvent) {
  auto tracker = make();
  record_numbered(*tracker, 0, 10);
  tracker->set_usage_sink(false, kSink);
  EXPECT_TRUE(tracker->queued_events().empty());
  record_numbered(*tracker, 10, 20);
  EXPECT_TRUE(tracker->queued_events().empty());
  // Even with a fallback tool on offer, a tracker that is off hands over nothing.
  EXPECT_EQ(send(*tracker, kFallback), 0u);
  EXPECT_EQ(fake_->call_count(), 0u);
}

// `kept` says whether the batch returns to the queue. `log` is the start of the expected line
// after the logger name, so text that comes from the operating system can be left off.
struct FailureCase {
  const char* name;
  cli::CliError error;
  bool kept;
  std::string log;
};

TEST_F(UsageTrackerTest, EachFailureOfTheRunKeepsOrDropsTheBatch) {
  // Failures to start, to talk or to answer in time keep the batch. A cancelled run, a reported
  // failure and an unreadable reply drop it.
  const std::vector<FailureCase> cases{
      {"spawn",
       cli::error::Spawn{"tessellon",
                         make_error_code(boost::system::errc::no_such_file_or_directory)},
       true, "warning: could not hand usage events to the CLI: Could not run tessellon: "},
      {"io", cli::io_error("the pipe broke"), true,
       "warning: could not hand usage events to the CLI: Could not talk to the tessellon "
       "command: the pipe broke."},
      {"timeout", cli::error::TimedOut{"desktop track", 10s}, true,
       "warning: could not hand usage events to the CLI: `tessellon desktop track` did not "
       "answer within 10 seconds."},
      {"cancelled", cli::error::Cancelled{}, false,
       "warning: `desktop track` failed; dropped 40 usage event(s): Cancelled."},
      {"failed", cli::error::Failed{"desktop track", "boom\n", 1, std::nullopt}, false,
       "warning: `desktop track` failed; dropped 40 usage event(s): `tessellon desktop track` "
       "failed: boom"},
      {"bad reply", cli::error::BadReply{"desktop track", "no output"}, false,
       "warning: `desktop track` failed; dropped 40 usage event(s): `tessellon desktop track` "
       "answered in a shape this app does not understand (no output)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fake for each case brings the call count back to 0, and it has to be in place before
    // make binds it.
    fake_ = std::make_shared<FakeTool>();
    auto tracker = make();
    record_numbered(*tracker, 0, 40);
    tracker->set_usage_sink(true, kSink);
    fake_->answer_next(std::unexpected(c.error));
    testing::LogCapture logs("%n %l: %v");
    EXPECT_EQ(send(*tracker), 0u);
    EXPECT_EQ(fake_->call_count(), 1u) << "the first failure ends the hand-over";
    EXPECT_EQ(numbers(tracker->queued_events()), c.kept ? range(0, 40) : range(0, 0));
    ASSERT_EQ(logs.lines().size(), 1u);
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(logs.lines()[0].rfind("tessellon_desktop_lib::telemetry " + c.log, 0), 0u)
        << logs.lines()[0];
    // A failed run costs at most its batch; usage stays on for the next pass.
    EXPECT_EQ(tracker->mode(), TrackingMode::On);
  }
}

TEST_F(UsageTrackerTest, AKeptBatchGoesBackBeforeNewerEventsAndTheOldestGiveWay) {
  auto tracker = make();
  record_numbered(*tracker, 0, 150);
  tracker->set_usage_sink(true, kSink);
  // While the first 100 are out, 100 more arrive; the run then times out.
  bool arrived = false;
  // The flag limits the new arrivals to the first run, as the later runs pass through this hook
  // too. Recording here needs the queue to accept events while a batch is out.
  fake_->during = [&] {
    if (arrived) return;
    arrived = true;
    record_numbered(*tracker, 150, 250);
  };
  fake_->answer_next(std::unexpected(cli::CliError(cli::error::TimedOut{"desktop track", 10s})));
  send(*tracker);
  // 50 events were still waiting and 100 arrived, so putting the failed 100 back in front makes
  // 250. The limit of 200 then pushes out the oldest 50, leaving 50 to 249.
  EXPECT_EQ(numbers(tracker->queued_events()), range(50, 250));

  // The next pass offers them again, oldest first.
  EXPECT_EQ(send(*tracker), 200u);
  const auto calls = fake_->calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(numbers(calls[1].events), range(50, 150));
  EXPECT_EQ(numbers(calls[2].events), range(150, 250));
}

TEST_F(UsageTrackerTest, ADisabledAnswerTurnsUsageOffUntilTheToolSaysOtherwise) {
  auto tracker = make();
  record_numbered(*tracker, 0, 150);
  tracker->set_usage_sink(true, kSink);
  // The last field is the tool's word that usage data is off. It ends the hand-over after one
  // call, so the remaining 50 events are dropped without being offered.
  fake_->answer_next(cli::TrackResult{0, 0, true});
  testing::LogCapture logs("%n %l: %v");
  EXPECT_EQ(send(*tracker), 0u);
  EXPECT_EQ(fake_->call_count(), 1u);
  EXPECT_EQ(tracker->mode(), TrackingMode::Off);
  EXPECT_TRUE(tracker->queued_events().empty());
  EXPECT_EQ(logs.lines(), std::vector<std::string>{"tessellon_desktop_lib::telemetry info: usage "
                                                   "data is off on this machine; the app stops "
                                                   "sending it"});
  record_numbered(*tracker, 150, 151);
  EXPECT_TRUE(tracker->queued_events().empty());

  tracker->set_usage_sink(true, kSink);  // a later hello says usage data is on
  record_numbered(*tracker, 151, 152);
  // Number 150 came while usage was off and does not return when it is turned on again.
  EXPECT_EQ(numbers(tracker->queued_events()), range(151, 152));
}

TEST_F(UsageTrackerTest, RejectedEventsAreLoggedAndNotOfferedAgain) {
  auto tracker = make();
  record_numbered(*tracker, 0, 10);
  tracker->set_usage_sink(true, kSink);
  fake_->answer_next(cli::TrackResult{7, 3, false});
  testing::LogCapture logs("%n %l: %v");
  // The result counts events handed over, not events accepted: 7 accepted and 3 refused make 10.
  // The refused ones are finished as well, so the next send finds an empty queue and makes no
  // call.
  EXPECT_EQ(send(*tracker), 10u);
  EXPECT_EQ(logs.lines(), std::vector<std::string>{
                              "tessellon_desktop_lib::telemetry warning: the CLI refused 3 usage "
                              "event(s)"});
  EXPECT_EQ(send(*tracker), 0u);
  EXPECT_EQ(fake_->call_count(), 1u);
}

TEST_F(UsageTrackerTest, TheSendLockKeepsHandOversInOrder) {
  auto tracker = make();
  record_numbered(*tracker, 0, 100);
  tracker->set_usage_sink(true, kSink);
  std::atomic<bool> release{false};
  std::atomic<int> inside{0};
  std::atomic<int> most_inside{0};
  fake_->during = [&] {
    // Counts the runs now inside the tool and remembers the highest number; it stays at 1 if no
    // two overlap.
    most_inside = std::max(most_inside.load(), ++inside);
    while (!release) std::this_thread::sleep_for(1ms);
    --inside;
  };
  auto first = spawn(rt_.executor(), send_in_background(tracker));
  // Once the call is visible, the first batch has left the queue, so the ten events recorded next
  // cannot join it.
  ASSERT_TRUE(eventually([&] { return fake_->call_count() == 1; }));
  record_numbered(*tracker, 100, 110);
  auto second = spawn(rt_.executor(), send_in_background(tracker));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(fake_->call_count(), 1u) << "the second hand-over waits for the first";
  // Must come before the joins, because the first run spins until it sees this flag.
  release = true;
  testing::run_task(rt_, first.join());
  testing::run_task(rt_, second.join());
  const auto calls = fake_->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(numbers(calls[0].events), range(0, 100));
  EXPECT_EQ(numbers(calls[1].events), range(100, 110));
  EXPECT_EQ(most_inside.load(), 1);
}

TEST_F(UsageTrackerTest, TheHeartbeatComesEveryHalfHourWithTheFocusedTimeWithinIt) {
  auto tracker = make();
  tracker->set_usage_sink(true, kSink);
  // A new tracker counts `main` as focused, so without this the first heartbeat would report 30
  // focused minutes.
  tracker->note_window_focus("main", false);  // unfocused from the start
  auto task = start_tracking(tracker);

  // One second short of the period. The sleep then lets several 5 ms ticks look at the clock and
  // find nothing due.
  clock_.advance(1799s);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(fake_->call_count(), 0u) << "no heartbeat before 1800 s";

  clock_.advance(1s);
  ASSERT_TRUE(eventually([&] { return fake_->call_count() == 1; }));
  auto beat = fake_->calls()[0].events.at(0);
  EXPECT_EQ(beat["name"], "app.heartbeat");
  EXPECT_EQ(beat["properties"].dump(), R"({"focused_minutes":0,"minutes":30})");

  // The next period counts from this heartbeat: 10 of its 31 minutes focused.
  clock_.advance(5min);
  tracker->note_window_focus("settings", true);
  clock_.advance(10min);
  tracker->note_window_focus("settings", false);
  // 5 + 10 + 16 minutes make 31. The heartbeat reports the time that really passed, not the
  // nominal 30, and only the middle 10 were focused.
  clock_.advance(16min);
  ASSERT_TRUE(eventually([&] { return fake_->call_count() == 2; }));
  stop(task);
  beat = fake_->calls()[1].events.at(0);
  EXPECT_EQ(beat["properties"].dump(), R"({"focused_minutes":10,"minutes":31})");
}

TEST_F(UsageTrackerTest, HeartbeatsWaitWhileUndecidedAndAreDroppedWhileOff) {
  auto tracker = make();
  clock_.advance(1800s);
  tracker->record_heartbeat_if_due();
  ASSERT_EQ(tracker->queued_events().size(), 1u);
  EXPECT_EQ(tracker->queued_events()[0].name, "app.heartbeat");
  tracker->set_tracking_mode(false);
  // Makes a second heartbeat due, so the empty queue comes from usage being off and not from
  // asking too early.
  clock_.advance(1800s);
  tracker->record_heartbeat_if_due();
  EXPECT_TRUE(tracker->queued_events().empty());
}

TEST_F(UsageTrackerTest, TheLaunchEventComesOnceWithTheFirstRunFlagAndColdStart) {
  auto tracker = make(true);
  // Cold start time runs from the tracker's creation, so this becomes the 1500 ms in the event.
  clock_.advance(1500ms);
  EXPECT_FALSE(tracker->launch_recorded());
  const auto launched = tracker->take_launch_event(LaunchTrigger::DeepLink, true);
  ASSERT_TRUE(launched);
  EXPECT_EQ(*launched, (AppLaunched{LaunchTrigger::DeepLink, true, Duration(1500ms)}));
  EXPECT_TRUE(tracker->launch_recorded());
  // The first take uses up the launch event; a later trigger gets nothing.
  EXPECT_FALSE(tracker->take_launch_event(LaunchTrigger::User, false));

  // Without the cold start flag the event carries no duration at all, rather than zero.
  auto later = make(false);
  EXPECT_EQ(later->take_launch_event(LaunchTrigger::User, false),
            (AppLaunched{LaunchTrigger::User, false, std::nullopt}));
}

TEST_F(UsageTrackerTest, TotalsCountRunningAndFocusedTime) {
  auto tracker = make();
  clock_.advance(10min);
  tracker->note_window_focus("main", false);
  clock_.advance(30min);
  tracker->note_window_focus("notice", true);
  clock_.advance(2min);
  // Focused for the first 10 minutes through `main` and the last 2 through `notice`, with 30
  // between them: 42 running, 12 focused.
  const UsageTotals totals = tracker->usage_totals();
  EXPECT_EQ(totals.running, Duration(42min));
  EXPECT_EQ(totals.focused, Duration(12min));
}

// Seconds are counted from the clock's start. Steps are applied in the order listed, even where
// one is dated earlier than the step before it.
struct FocusStep {
  int at_s;
  const char* label;
  bool gained;
};
struct FocusCase {
  const char* name;
  std::vector<FocusStep> steps;
  int total_at_s;
  int focused_s;
};

// Focus time is the union over all windows, not a sum per window. In the gap case 0 to 30 and 60
// to 80 give 50. In the handover `settings` gains at 20 before `main` loses, so the stretch runs
// unbroken to 70. In the last case a stretch from 30 to 20 would be negative and counts as
// nothing, leaving the first 10.
TEST(FocusClock, CountsTheTimeWhenAtLeastOneWindowHasFocusOnce) {
  // At 0 `main` has focus.
  const std::vector<FocusCase> cases{
      {"main only", {}, 100, 100},
      {"main loses focus", {{40, "main", false}}, 100, 40},
      {"overlap counts once", {{10, "settings", true}, {50, "settings", false}}, 100, 100},
      {"handed from main to settings",
       {{20, "settings", true}, {20, "main", false}, {70, "settings", false}},
       100,
       70},
      {"gap between two windows",
       {{30, "main", false}, {60, "agents", true}, {80, "agents", false}},
       100,
       50},
      {"lost in the other order",
       {{10, "notice", true}, {40, "main", false}, {90, "notice", false}},
       100,
       90},
      {"regaining an unfocused window", {{10, "main", false}, {50, "main", true}}, 100, 60},
      {"a loss of a window without focus changes nothing",
       {{10, "main", false}, {20, "settings", false}},
       100,
       10},
      {"a second gain of the same window changes nothing",
       {{10, "main", true}, {60, "main", false}},
       100,
       60},
      {"a clock that reads earlier adds nothing",
       {{10, "main", false}, {30, "main", true}, {20, "main", false}},
       100,
       10},
  };
  const Instant start = Instant(1000h);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FocusClock clock = FocusClock::started_at(start);
    for (const auto& s : c.steps) {
      note_window_focus(clock, s.label, s.gained, start + std::chrono::seconds(s.at_s));
    }
    EXPECT_EQ(focused_total(clock, start + std::chrono::seconds(c.total_at_s)),
              Duration(std::chrono::seconds(c.focused_s)));
  }
}

TEST(FocusClock, ANowEarlierThanTheFocusStartAddsNothing) {
  const Instant start = Instant(1000h);
  FocusClock clock = FocusClock::started_at(start);
  // Time that runs backwards gives zero, not a negative total, and does not make a heartbeat due.
  EXPECT_EQ(focused_total(clock, start - 5s), Duration::zero());
  EXPECT_FALSE(take_heartbeat(clock, start - 5s, 1800s));
}

TEST_F(UsageTrackerTest, AnUndecidedFlushSendsThroughTheToolItFinds) {
  auto tracker = make();
  record_numbered(*tracker, 0, 3);
  int asked = 0;
  std::function<std::optional<cli::CliTool>()> find = [&] {
    ++asked;
    return std::optional<cli::CliTool>(kFallback);
  };
  testing::run_task(rt_, flush_usage_events(tracker, find));
  // The tool is looked up once per flush. Finding one does not settle the mode, which is still
  // undecided afterwards.
  EXPECT_EQ(asked, 1);
  ASSERT_EQ(fake_->call_count(), 1u);
  EXPECT_EQ(fake_->calls()[0].tool, kFallback);
  EXPECT_EQ(numbers(fake_->calls()[0].events), range(0, 3));
  EXPECT_EQ(tracker->mode(), TrackingMode::Undecided);
}

TEST_F(UsageTrackerTest, ADecidedFlushUsesTheSinkOrSendsNothing) {
  int asked = 0;
  // Shared by the first two trackers below, so a final count of 0 shows that neither a set sink
  // nor a switched-off tracker looks for a fallback.
  std::function<std::optional<cli::CliTool>()> find = [&] {
    ++asked;
    return std::optional<cli::CliTool>(kFallback);
  };
  auto on = make();
  record_numbered(*on, 0, 3);
  on->set_usage_sink(true, kSink);
  testing::run_task(rt_, flush_usage_events(on, find));
  ASSERT_EQ(fake_->call_count(), 1u);
  EXPECT_EQ(fake_->calls()[0].tool, kSink);

  auto off = make();
  record_numbered(*off, 0, 3);
  off->set_tracking_mode(false);
  testing::run_task(rt_, flush_usage_events(off, find));
  // All three trackers use the same fake, so an unchanged count of 1 means this flush made no
  // call.
  EXPECT_EQ(fake_->call_count(), 1u);
  EXPECT_EQ(asked, 0);

  auto nowhere = make();  // undecided and no tool found: the events stay
  record_numbered(*nowhere, 0, 3);
  std::function<std::optional<cli::CliTool>()> none = [] { return std::nullopt; };
  testing::run_task(rt_, flush_usage_events(nowhere, none));
  EXPECT_EQ(fake_->call_count(), 1u);
  EXPECT_EQ(nowhere->queued_events().size(), 3u);
}

TEST_F(UsageTrackerTest, AFlushGivesUpAtItsLimitAndFreesTheSendLock) {
  auto tracker = make(false, Timing{1h, 1800s, 50ms});
  // With room for 200, events 100 to 299 remain. The flush takes 100 to 199 for the run that
  // hangs, which leaves 200 to 299.
  record_numbered(*tracker, 0, 300);
  tracker->set_usage_sink(true, kSink);
  fake_->hang = true;
  testing::LogCapture logs("%n %l: %v");
  // An empty finder is enough here, because a tracker with its sink set does not ask for one.
  testing::run_task(rt_, flush_usage_events(tracker, {}));
  EXPECT_EQ(logs.lines(), std::vector<std::string>{
                              "tessellon_desktop_lib::shell::tracking info: quit before every "
                              "usage event was handed over"});
  // The batch in flight is lost; the rest still waits, and the lock is free for the next one.
  EXPECT_EQ(numbers(tracker->queued_events()), range(200, 300));
  fake_->hang = false;
  // If the abandoned flush still held the send lock, this hand-over would wait for it and not
  // return.
  EXPECT_EQ(send(*tracker), 100u);
}

}  // namespace
}  // namespace tessellon::telemetry
