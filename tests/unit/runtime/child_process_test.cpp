#include "runtime/child_process.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <list>
#include <thread>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "runtime/child_spawner.hpp"
#include "runtime/deadline.hpp"
#include "runtime/start_hold.hpp"
#include "test_support.hpp"

namespace tessellon::process {
namespace {

using namespace std::chrono_literals;
using testing::run_task;
using testing::TempDir;

Task<std::string> read_all(Pipe& pipe) {
  std::string out;
  std::array<char, 4096> buf;
  for (;;) {
    error_code ec;
    auto n = co_await pipe.async_read_some(asio::buffer(buf), asio::redirect_error(use_task, ec));
    if (ec || n == 0) co_return out;
    out.append(buf.data(), n);
  }
}

// The pid a script wrote to `file`, or 0 until it has.
pid_t pid_in(const std::filesystem::path& file) {
  return std::atoi(testing::read_file(file).c_str());
}

std::expected<Child, error_code> start(Runtime& rt, Command c) {
  return run_task(rt, spawn(rt.executor(), std::move(c)));
}

// Starts a child from a thread of its own, which ends once the child runs; the thread's id.
pid_t start_from_passing_thread(Runtime& rt, Command c, std::optional<Child>& child) {
  pid_t thread = 0;
  std::thread([&] {
    thread = ::gettid();
    asio::io_context own;
    auto started = asio::co_spawn(own, testing::optional_result(spawn(rt.executor(), std::move(c))),
                                  asio::use_future);
    own.run();
    auto got = started.get();
    if (got && *got) child.emplace(std::move(**got));
  }).join();
  return thread;
}

struct Ran {
  std::string out;
  ExitStatus status;
};

Ran run(Runtime& rt, Command c) {
  return run_task(rt, [](Command c) -> Task<Ran> {
    auto child = co_await spawn(co_await asio::this_coro::executor, std::move(c));
    EXPECT_TRUE(child) << child.error().message();
    auto pipe = child->take_stdout();
    Ran r;
    r.out = co_await read_all(*pipe);
    r.status = (co_await child->wait()).value();
    co_return r;
  }(std::move(c)));
}

TEST(ChildProcess, RunsWithWorkingFolderEnvironmentAndArguments) {
  Runtime rt(2);
  TempDir dir;
  Command c;
  c.program = "sh";
  c.args = {"-c", "printf '%s|%s|%s|%s' \"$PWD\" \"$FOO\" \"${GONE-unset}\" \"$1\"", "sh", "a b"};
  c.cwd = dir.path().string();
  c.set_env("FOO", "bar");
  c.env.emplace_back("HOME", std::nullopt);
  ::setenv("GONE", "x", 1);
  c.env.emplace_back("GONE", std::nullopt);
  auto r = run(rt, std::move(c));
  EXPECT_EQ(r.out, dir.path().string() + "|bar|unset|a b");
  EXPECT_TRUE(r.status.success());
}

TEST(ChildProcess, ReportsExitCodesAndSignals) {
  Runtime rt(2);
  EXPECT_EQ(run(rt, Command{"sh", {"-c", "exit 7"}}).status, ExitStatus::exited(7));
  EXPECT_EQ(run(rt, Command{"sh", {"-c", "kill -TERM $$"}}).status, ExitStatus::signaled(SIGTERM));
}

TEST(ChildProcess, LooksProgramsUpInTheChildsPath) {
  Runtime rt(2);
  TempDir dir;
  testing::write_file(dir / "only-here", "#!/bin/sh\necho found\n");
  ::chmod((dir / "only-here").c_str(), 0755);
  Command c{"only-here"};
  c.set_env("PATH", dir.path().string() + ":/usr/bin:/bin");
  EXPECT_EQ(run(rt, std::move(c)).out, "found\n");

  testing::write_file(dir / "not-exec", "#!/bin/sh\n");
  ::chmod((dir / "not-exec").c_str(), 0644);
  const std::string path = dir.path().string();
  EXPECT_EQ(find_program("not-exec", path).error(), boost::system::errc::permission_denied);
  EXPECT_EQ(find_program("nowhere-at-all", path).error(),
            boost::system::errc::no_such_file_or_directory);
}

TEST(ChildProcess, RefusesWhatCannotStart) {
  Runtime rt(2);
  EXPECT_EQ(start(rt, Command{"/no/such/program"}).error(),
            boost::system::errc::no_such_file_or_directory);
  Command missing_dir{"true"};
  missing_dir.cwd = "/no/such/folder";
  EXPECT_EQ(start(rt, std::move(missing_dir)).error(),
            boost::system::errc::no_such_file_or_directory);
  Command nul_dir{"true"};
  nul_dir.cwd = std::string("/tmp\0/etc", 9);
  EXPECT_EQ(start(rt, std::move(nul_dir)).error(), boost::system::errc::invalid_argument);
}

TEST(ChildProcess, ADroppedChildIsKilledAndReaped) {
  Runtime rt(2);
  pid_t pid;
  {
    auto child = start(rt, Command{"sleep", {"100"}});
    ASSERT_TRUE(child);
    pid = child->pid();
  }
  EXPECT_TRUE(testing::process_gone(pid));  // no zombie either: kill(pid, 0) fails on none
}

TEST(ChildProcess, AGroupKillEndsWhatTheChildStarted) {
  Runtime rt(2);
  TempDir dir;
  const auto pid_file = dir / "grandchild";
  Command c{"sh", {"-c", "sleep 100 & echo $! > " + pid_file.string() + "; wait"}};
  c.new_session = true;
  c.kill_group = true;
  pid_t grandchild = 0;
  {
    auto child = start(rt, std::move(c));
    ASSERT_TRUE(child);
    testing::eventually([&] { return (grandchild = pid_in(pid_file)) > 0; });
    ASSERT_GT(grandchild, 0);
  }
  EXPECT_TRUE(testing::detached_process_ended(grandchild));
}

TEST(ChildProcess, AWriteToAClosedPipeFailsInsteadOfKillingUs) {
  Runtime rt(2);
  const bool failed = run_task(rt, []() -> Task<bool> {
    Command c{"true"};
    c.in = Stdio::Pipe;
    auto child = co_await spawn(co_await asio::this_coro::executor, std::move(c));
    auto in = child->take_stdin();
    co_await child->wait();
    error_code ec;
    std::string data(1 << 20, 'x');
    co_await asio::async_write(*in, asio::buffer(data), asio::redirect_error(use_task, ec));
    co_return ec == asio::error::broken_pipe;
  }());
  EXPECT_TRUE(failed);
}

// A child started for a worker thread lives on after that thread ends: the kernel sends the
// parent-death signal when the starting thread ends, so that thread must not be the worker's.
TEST(ChildProcess, AChildOutlivesTheThreadThatAskedForIt) {
  Runtime rt(2);
  std::optional<Child> child;
  Command c{"cat"};
  c.in = Stdio::Pipe;
  const pid_t worker = start_from_passing_thread(rt, std::move(c), child);
  ASSERT_TRUE(child);
  // The thread is gone from the kernel's list once its exit, and any signal it sends, is done.
  const auto task = std::filesystem::path("/proc/self/task") / std::to_string(worker);
  ASSERT_TRUE(testing::eventually([&] { return !std::filesystem::exists(task); }));
  // A round trip through the child shows it still runs.
  const std::string echoed = run_task(rt, [](Child& child) -> Task<std::string> {
    auto in = child.take_stdin();
    auto out = child.take_stdout();
    co_await asio::async_write(*in, asio::buffer(std::string_view("alive\n")), use_task);
    in.reset();
    co_return co_await read_all(*out);
  }(*child));
  EXPECT_EQ(echoed, "alive\n");
  EXPECT_EQ(run_task(rt, child->wait()).value(), ExitStatus::exited(0));
}

// Run as a separate process by the test below: starts a child for a thread that then ends, names
// the child's pid in the file, and waits to be killed.
TEST(ChildProcess, HelperStartsAChildAndWaits) {
  const char* file = std::getenv("TESSELLON_TEST_CHILD_PIDS");
  if (file == nullptr) GTEST_SKIP() << "run by AChildEndsWhenItsAppIsKilled";
  Runtime rt(2);
  std::optional<Child> child;
  pid_t pid = 0;
  if (const char* held = std::getenv("TESSELLON_TEST_HOLD_START")) {
    // The start stops before its working folder and its task waits for good.
    start_hold::arm(held);
    Command c{"sleep", {"100"}};
    c.cwd = held;
    asio::co_spawn(rt.executor(), testing::optional_result(spawn(rt.executor(), std::move(c))),
                   asio::detached);
    pid = start_hold::wait_held(1);
  } else {
    start_from_passing_thread(rt, Command{"sleep", {"100"}}, child);
    ASSERT_TRUE(child);
    pid = child->pid();
  }
  {
    std::ofstream out(std::string(file) + ".part");
    out << pid << "\n";
  }
  std::filesystem::rename(std::string(file) + ".part", file);
  for (;;) ::pause();
}

// However far its start got: running, or stopped before its working folder (as on a stalled
// mount) while its caller waits.
TEST(ChildProcess, AChildEndsWhenItsAppIsKilled) {
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "held before its working folder" : "running");
    Runtime rt(2);
    TempDir dir;
    const auto file = dir / "pids";
    Command c{std::filesystem::read_symlink("/proc/self/exe").string(),
              {"--gtest_filter=ChildProcess.HelperStartsAChildAndWaits"}};
    c.set_env("TESSELLON_TEST_CHILD_PIDS", file.string());
    if (held) c.set_env("TESSELLON_TEST_HOLD_START", dir.path().string());
    c.out = Stdio::Null;
    c.err = Stdio::Null;
    auto app = start(rt, std::move(c));
    ASSERT_TRUE(app);
    pid_t grandchild = 0;
    testing::eventually([&] { return (grandchild = pid_in(file)) > 0; });
    ASSERT_GT(grandchild, 0);
    ASSERT_EQ(::kill(app->pid(), SIGKILL), 0);
    EXPECT_EQ(run_task(rt, app->wait()).value(), ExitStatus::signaled(SIGKILL));
    EXPECT_TRUE(testing::detached_process_ended(grandchild));
    if (::kill(grandchild, 0) == 0) ::kill(grandchild, SIGKILL);
  }
}

// Starts a child in a task of its own and waits for its exit there; the future holds the exit.
std::future<std::expected<ExitStatus, error_code>> start_beside(Runtime& rt, Command c) {
  auto run = [](Command c) -> Task<std::expected<ExitStatus, error_code>> {
    auto child = co_await spawn(co_await asio::this_coro::executor, std::move(c));
    if (!child) co_return std::unexpected(child.error());
    co_return co_await child->wait();
  };
  return asio::co_spawn(task_strand(rt.executor()), run(std::move(c)), asio::use_future);
}

// A start that hangs before its program runs (a working folder on a stalled mount) holds only
// its own task: another start beside it runs to its end meanwhile.
TEST(ChildProcess, AStartThatHangsHoldsNoOtherStart) {
  Runtime rt(2);
  TempDir stalled;
  start_hold::arm(stalled.path().string());
  Command hangs{"sh", {"-c", "exit 3"}};
  hangs.cwd = stalled.path().string();
  auto hung = start_beside(rt, std::move(hangs));
  start_hold::wait_held(1);

  auto beside = start_beside(rt, Command{"/bin/true"});
  // Only a safety net: the start answers at once, unless held behind the other one.
  const bool answered = beside.wait_for(60s) == std::future_status::ready;
  const bool hung_still = hung.wait_for(0s) == std::future_status::timeout;
  start_hold::release();
  ASSERT_TRUE(answered) << "a start waited for another one that hangs";
  EXPECT_EQ(beside.get(), ExitStatus::exited(0));
  EXPECT_TRUE(hung_still);
  EXPECT_EQ(hung.get(), ExitStatus::exited(3));  // once let go, it runs in its folder
}

// What hung starts can gather is bounded: past the limit a start waits its turn, and fails once
// the starts under way have made no progress for a while (the product's own bound, 3 s); the held
// ones still run once let go.
TEST(ChildProcess, HungStartsAreBoundedInNumber) {
  constexpr int kLimit = 32;
  Runtime rt(2);
  TempDir stalled;
  start_hold::arm(stalled.path().string());
  std::vector<std::future<std::expected<ExitStatus, error_code>>> hung;
  for (int i = 0; i < kLimit; ++i) {
    Command c{"true"};
    c.cwd = stalled.path().string();
    hung.push_back(start_beside(rt, std::move(c)));
  }
  start_hold::wait_held(kLimit);
  auto refused = start_beside(rt, Command{"true"});
  const bool answered = refused.wait_for(60s) == std::future_status::ready;
  // The refusal names what holds it: the starts are stuck, in the folder that does not answer.
  const std::string stuck_in = stuck_start_folder();
  start_hold::release();
  ASSERT_TRUE(answered);
  EXPECT_EQ(refused.get().error(), starts_stuck());
  EXPECT_EQ(stuck_in, stalled.path().string());
  for (auto& h : hung) EXPECT_EQ(h.get(), ExitStatus::exited(0));
  EXPECT_EQ(start_beside(rt, Command{"true"}).get(), ExitStatus::exited(0));
}

// Starts held in their working folder hold no worker: on a runtime of two workers, two of them
// leave both workers to another task and another start, which run to their ends meanwhile.
TEST(ChildProcess, HeldStartsLeaveTheWorkersFree) {
  Runtime rt(2);
  TempDir stalled;
  start_hold::arm(stalled.path().string());
  std::vector<std::future<std::expected<ExitStatus, error_code>>> held;
  for (int i = 0; i < 2; ++i) {
    Command c{"true"};
    c.cwd = stalled.path().string();
    held.push_back(start_beside(rt, std::move(c)));
  }
  start_hold::wait_held(2);

  // A task that hops between the workers a few times, and a start of its own.
  auto hops = asio::co_spawn(
      task_strand(rt.executor()),
      []() -> Task<int> {
        int n = 0;
        for (; n < 8; ++n) co_await asio::post(co_await asio::this_coro::executor, use_task);
        co_return n;
      }(),
      asio::use_future);
  auto beside = start_beside(rt, Command{"/bin/true"});
  // Only a safety net: both answer at once, unless the held starts hold the workers.
  const bool hopped = hops.wait_for(60s) == std::future_status::ready;
  const bool answered = beside.wait_for(60s) == std::future_status::ready;
  const bool still_held = held[0].wait_for(0s) == std::future_status::timeout &&
                          held[1].wait_for(0s) == std::future_status::timeout;
  start_hold::release();
  ASSERT_TRUE(hopped) << "a held start holds a worker";
  ASSERT_TRUE(answered) << "a held start holds a worker";
  EXPECT_EQ(hops.get(), 8);
  EXPECT_EQ(beside.get(), ExitStatus::exited(0));
  EXPECT_TRUE(still_held);
  for (auto& h : held) EXPECT_EQ(h.get(), ExitStatus::exited(0));
}

// A start whose task goes away before the child's exec, by cancellation or with the runtime
// at the app's end, neither holds that end nor leaves the child: once the start goes on, the
// child is killed and reaped.
TEST(ChildProcess, AStartWhoseTaskWentAwayEndsItsChild) {
  for (const bool cancelled : {true, false}) {
    SCOPED_TRACE(cancelled ? "task cancelled" : "runtime ended");
    auto rt = std::make_unique<Runtime>(2);
    TempDir stalled;
    start_hold::arm(stalled.path().string());
    Command c{"sleep", {"100"}};
    c.cwd = stalled.path().string();
    // What holds the runtime's executors goes before the runtime.
    std::optional<Executor> strand = task_strand(rt->executor());
    std::optional<asio::cancellation_signal> cancel(std::in_place);
    auto started = asio::co_spawn(*strand, testing::optional_result(spawn(*strand, std::move(c))),
                                  asio::bind_cancellation_slot(cancel->slot(), asio::use_future));
    const pid_t pid = start_hold::wait_held(1);
    if (cancelled) {
      asio::post(*strand, [&cancel] { cancel->emit(asio::cancellation_type::terminal); });
      EXPECT_THROW(started.get(), boost::system::system_error);
    } else {
      rt->shutdown();  // returns: no worker waits for the start
      cancel.reset();
      strand.reset();
      rt.reset();  // destroys the waiting task
    }
    start_hold::release();
    EXPECT_TRUE(testing::process_gone(pid));
  }
}

// Starts on one strand, each cancellable on its own.
struct CancellableStarts {
  Executor strand;
  std::list<asio::cancellation_signal> cancels;
  std::vector<std::future<std::optional<std::expected<Child, error_code>>>> started;

  explicit CancellableStarts(Runtime& rt) : strand(task_strand(rt.executor())) {}
  void add(Command c) {
    auto& cancel = cancels.emplace_back();
    started.push_back(asio::co_spawn(strand, testing::optional_result(spawn(strand, std::move(c))),
                                     asio::bind_cancellation_slot(cancel.slot(), asio::use_future)));
  }
  // Cancels them all once each has run up to its first wait, on the strand they run on.
  void cancel_all() {
    asio::post(strand, [this] {
      for (auto& c : cancels) c.emit(asio::cancellation_type::terminal);
    });
  }
};

// A start whose task is cancelled kills its child at once, whether the child hangs in its
// working folder or was not even cloned yet, and its place comes back once the child is gone:
// more such starts than there are places (32) stop no later start. Left alone, each would hold
// its place for as long as its folder hangs, and a later start would fail as stuck.
TEST(ChildProcess, ACancelledStartKillsItsChildAndGivesBackItsPlace) {
  constexpr int kPlaces = 32;
  Runtime rt(2);
  TempDir stalled;
  Command into_stalled{"true"};
  into_stalled.cwd = stalled.path().string();
  struct LetGo {
    ~LetGo() { start_hold::release(); }
  } let_go;

  // Not cloned yet: the spawner is busy until every task is gone.
  {
    SCOPED_TRACE("cancelled before its clone");
    start_hold::arm(stalled.path().string());
    std::promise<void> busy;
    spawner::post([until = busy.get_future().share()] { until.wait(); });
    struct Unblock {
      std::promise<void>& busy;
      ~Unblock() { busy.set_value(); }
    } unblock{busy};
    CancellableStarts starts(rt);
    for (int i = 0; i < kPlaces; ++i) starts.add(into_stalled);
    starts.cancel_all();
    for (auto& s : starts.started) EXPECT_THROW(s.get(), boost::system::system_error);
  }
  std::promise<void> cloned;
  spawner::post([&cloned] { cloned.set_value(); });
  cloned.get_future().wait();  // each of them cloned, and killed there
  ASSERT_EQ(start_beside(rt, Command{"true"}).get(), ExitStatus::exited(0));

  // Held in the folder, twice as many as there are places, in two rounds: the second round
  // only gets its places back from the first.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("cancelled while held in its folder, round " + std::to_string(round));
    start_hold::arm(stalled.path().string());
    CancellableStarts starts(rt);
    for (int i = 0; i < kPlaces; ++i) starts.add(into_stalled);
    const pid_t last = start_hold::wait_held(kPlaces);
    starts.cancel_all();
    for (auto& s : starts.started) EXPECT_THROW(s.get(), boost::system::system_error);
    // Still held: only the kill can have ended it.
    ASSERT_TRUE(testing::process_gone(last));
  }
  EXPECT_EQ(start_beside(rt, Command{"true"}).get(), ExitStatus::exited(0));
}

}  // namespace
}  // namespace tessellon::process
