#include "runtime/child_start.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "runtime/child_reaper.hpp"
#include "runtime/child_spawner.hpp"
#include "runtime/child_start_seam.hpp"
#include "runtime/clone_child.hpp"
#include "runtime/deadline.hpp"
#include "runtime/owned_children.hpp"
#include "runtime/pidfd.hpp"

// glibc's own name for clone: ThreadSanitizer intercepts `clone` as a fork and, in the child,
// resets its records of the app's threads, which the child shares here (CLONE_VM).
extern "C" int __clone(int (*fn)(void*), void* stack, int flags, void* arg, ...);

namespace tessellon::process {
namespace {

using namespace std::chrono_literals;

// Places for starts under way: each holds a stack and a process until its child has exec'd.
std::atomic<int> free_places{32};
// Starts over so far: while they go on ending, a start waiting for a place waits on.
std::atomic<std::uint64_t> starts_over{0};
constexpr auto kPlaceLook = 10ms;
// No start ended for this long while all places are taken: they hang, and a start waiting for a
// place fails.
constexpr auto kPlacesStalled = 3s;

bool try_take_place() {
  int free = free_places.load();
  while (free > 0) {
    if (free_places.compare_exchange_weak(free, free - 1)) return true;
  }
  return false;
}

// Waits for a place while the starts under way go on ending; false once they all stalled. A
// burst of starts waits its turn, while hung ones (a stalled mount) fail new ones in bounded time.
Task<bool> take_place() {
  if (try_take_place()) co_return true;
  std::uint64_t seen = starts_over.load();
  auto progress = std::chrono::steady_clock::now();
  for (;;) {
    co_await sleep_for(kPlaceLook);
    if (try_take_place()) co_return true;
    const auto now = std::chrono::steady_clock::now();
    if (const std::uint64_t over = starts_over.load(); over != seen) {
      seen = over;
      progress = now;
    } else if (now - progress >= kPlacesStalled) {
      co_return false;
    }
  }
}

// The folders starts under way wait on, by the order they took their place: the oldest is the
// one to name when starts hang.
struct Waiting {
  std::mutex mu;
  std::map<std::uint64_t, std::string> folders;
  std::uint64_t next = 0;
};
Waiting& waiting() {
  static Waiting* w = new Waiting;  // lives as long as the process: reaper jobs outlive main
  return *w;
}

// A start's place once taken, given back when the start is over.
struct StartPlace {
  bool taken = false;
  std::optional<std::uint64_t> waits;  // its entry in `waiting`
  StartPlace() = default;
  StartPlace(const StartPlace&) = delete;
  StartPlace& operator=(const StartPlace&) = delete;
  void wait_on(std::string folder) {
    Waiting& w = waiting();
    std::lock_guard lock(w.mu);
    waits = w.next++;
    w.folders.emplace(*waits, std::move(folder));
  }
  ~StartPlace() {
    if (waits) {
      Waiting& w = waiting();
      std::lock_guard lock(w.mu);
      w.folders.erase(*waits);
    }
    if (!taken) return;
    starts_over.fetch_add(1);
    free_places.fetch_add(1);
  }
};

// The child's stack, unmapped when the start is over.
struct ChildStack {
  static constexpr std::size_t kSize = 128 * 1024;
  void* mem = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                     -1, 0);
  ChildStack() = default;
  ChildStack(const ChildStack&) = delete;
  ChildStack& operator=(const ChildStack&) = delete;
  ~ChildStack() {
    if (mem != MAP_FAILED) ::munmap(mem, kSize);
  }
  char* top() const { return static_cast<char*>(mem) + kSize; }
};

// One start, shared by its caller, the spawner thread and, once the caller went away, the
// reaper. The child reads `plan` and what it points into until the report pipe ends.
struct Start {
  StartImage image;
  std::vector<char*> argv;
  std::vector<char*> envp;
  ChildPlan plan;
  StartPlace place;
  ChildStack stack;
  util::UniqueFd report_read;   // the caller's descriptor holds it meanwhile
  util::UniqueFd report_write;  // our copy, closed by the spawner once the child is cloned
  std::atomic<pid_t> pid{0};    // set by the spawner: the child, or minus the errno of clone
  std::atomic<bool> dropped{false};  // its caller went away

  explicit Start(StartImage i) : image(std::move(i)) {}
};

// SIGKILL to a child whose caller went away, with its group when it owns one. Safe until the
// report pipe ends: only then is the child reaped, so its pid is still ours.
void kill_dropped(const Start& start, pid_t pid) {
  if (!start.image.kill_on_drop) return;
  if (start.image.kill_group) ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

// The spawner thread's part: clone, then let go of what only the child is to hold.
void clone_now(Start& start) {
  const pid_t pid = __clone(child_main, start.stack.top(), CLONE_VM | SIGCHLD, &start.plan);
  const int error = errno;
  if (pid > 0 && start.image.kill_on_drop) {
    try {
      owned::add(pid, start.image.kill_group);
    } catch (...) {  // out of memory: the parent-death signal still ends it with the app
    }
  }
  start.pid.store(pid > 0 ? pid : -(error != 0 ? error : EIO));
  // A caller that went away before the pid was there left the kill to us; our copy of the
  // report's write end is still open, so the child cannot have been reaped.
  if (pid > 0 && start.dropped.load()) kill_dropped(start, pid);
  start.report_write.reset();
  for (auto& fd : start.image.child_ends) fd.reset();
}

// The errno a whole report names; none (0) when the child ran its program.
int report_error(const char* bytes, std::size_t n) {
  if (n < sizeof(int)) return 0;
  int error = 0;
  std::memcpy(&error, bytes, sizeof error);
  return error != 0 ? error : EIO;
}

// On the reaper, once the report of a start whose caller went away has ended: ends the child
// as dropping its record would, and gives its pidfd to reap.
int end_abandoned(Start& start) {
  char bytes[sizeof(int)];
  const ssize_t n = ::read(start.report_read.get(), bytes, sizeof bytes);  // ended: no wait
  const int error = report_error(bytes, n > 0 ? static_cast<std::size_t>(n) : 0);
  const pid_t pid = start.pid.load(std::memory_order_acquire);
  if (pid <= 0) return -1;  // never cloned
  owned::remove(pid);
  const bool kill = error == 0 && start.image.kill_on_drop;
  if (kill && start.image.kill_group) ::kill(-pid, SIGKILL);
  if (kill) ::kill(pid, SIGKILL);  // not reaped yet: still ours
  const int pidfd = open_pidfd(pid);
  if (pidfd < 0) ::waitpid(pid, nullptr, 0);
  return pidfd;
}

// Until its report ends the child may use the start's memory: a caller that leaves before then
// kills the child at once (a start hung in its working folder never ends by itself; the spawner
// kills it if it is not cloned yet) and hands the start to the reaper, which keeps that memory
// until the child has left it.
struct HandOverUnlessOver {
  std::shared_ptr<Start> start;
  asio::posix::stream_descriptor& report;
  bool over = false;

  HandOverUnlessOver(std::shared_ptr<Start> s, asio::posix::stream_descriptor& r)
      : start(std::move(s)), report(r) {}
  HandOverUnlessOver(const HandOverUnlessOver&) = delete;
  HandOverUnlessOver& operator=(const HandOverUnlessOver&) = delete;
  ~HandOverUnlessOver() {
    if (over) return;
    start->dropped.store(true);
    if (const pid_t pid = start->pid.load(); pid > 0) kill_dropped(*start, pid);
    start->report_read = util::UniqueFd(report.release());  // also cancels a pending read
    const int fd = start->report_read.get();
    reaper::after_hangup(fd, [start = std::move(start)] { return end_abandoned(*start); });
  }
};

}  // namespace

std::string stuck_start_folder() {
  Waiting& w = waiting();
  std::lock_guard lock(w.mu);
  return w.folders.empty() ? std::string() : w.folders.begin()->second;
}

Task<std::expected<pid_t, int>> start_child(Executor ex, StartImage image) {
  auto start = std::make_shared<Start>(std::move(image));
  if (!co_await take_place()) co_return std::unexpected(kStartsStuck);
  start->place.taken = true;
  {
    const StartImage& im = start->image;
    start->place.wait_on(im.cwd ? *im.cwd
                                : std::filesystem::path(im.path).parent_path().string());
  }
  if (start->stack.mem == MAP_FAILED) co_return std::unexpected(ENOMEM);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) co_return std::unexpected(errno);
  start->report_read = util::UniqueFd(report[0]);
  start->report_write = util::UniqueFd(report[1]);
  ::fcntl(report[0], F_SETFL, ::fcntl(report[0], F_GETFL) | O_NONBLOCK);

  StartImage& im = start->image;
  for (auto& a : im.argv) start->argv.push_back(a.data());
  start->argv.push_back(nullptr);
  for (auto& e : im.env) start->envp.push_back(e.data());
  start->envp.push_back(nullptr);
  ChildPlan& plan = start->plan;
  plan.path = im.path.c_str();
  plan.argv = start->argv.data();
  plan.envp = start->envp.data();
  plan.cwd = im.cwd ? im.cwd->c_str() : nullptr;
  for (int i = 0; i < 3; ++i) plan.pipe_fds[i] = im.child_ends[i].get();
  plan.modes = im.modes;
  plan.new_session = im.new_session;
  plan.parent = ::getpid();
  plan.report_fd = start->report_write.get();
  if (im.cwd) plan.before_chdir = start_seam::pick(*im.cwd);

  asio::posix::stream_descriptor reader(ex, start->report_read.release());
  spawner::post([start] { clone_now(*start); });
  HandOverUnlessOver guard(start, reader);

  char bytes[sizeof(int)];
  std::size_t got = 0;
  for (;;) {
    char buf[16];
    error_code ec;
    const std::size_t n =
        co_await reader.async_read_some(asio::buffer(buf), asio::redirect_error(use_task, ec));
    if (ec == asio::error::eof) break;
    if (ec == asio::error::operation_aborted) {
      throw boost::system::system_error(ec);  // cancelled: let the caller's task unwind
    }
    if (ec) co_return std::unexpected(ec.value());  // the child may still run: the reaper waits
    for (std::size_t i = 0; i < n && got < sizeof bytes; ++i) bytes[got++] = buf[i];
  }
  guard.over = true;

  const pid_t pid = start->pid.load(std::memory_order_acquire);
  if (pid <= 0) co_return std::unexpected(pid < 0 ? -pid : EIO);
  if (const int error = report_error(bytes, got); error != 0) {
    owned::remove(pid);
    ::waitpid(pid, nullptr, 0);  // it has closed its files: its exit is a step away
    co_return std::unexpected(error);
  }
  co_return pid;
}

}  // namespace tessellon::process
