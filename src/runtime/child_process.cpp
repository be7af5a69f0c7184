#include "runtime/child_process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/futex.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <boost/asio/redirect_error.hpp>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <type_traits>
#include <mutex>
#include <thread>
#include <unordered_map>

extern char** environ;
// glibc's own name for clone: ThreadSanitizer intercepts `clone` as a fork and, in the child,
// resets its records of the app's threads, which the child shares here (CLONE_VM).
extern "C" int __clone(int (*fn)(void*), void* stack, int flags, void* arg, ...);

namespace tessellon::process {
namespace {

error_code errno_code(int e) {
  return error_code(e, boost::system::system_category());
}

// The children that live records still own (started with `kill_on_drop`, not reaped, record
// not dropped), so that the app's end can end them: a task that never ran to its end keeps its
// frame, and the record in it, for good.
class Owned {
 public:
  static Owned& instance() {
    static Owned* owned = new Owned();  // never destroyed: records may be dropped at exit
    return *owned;
  }
  void add(pid_t pid, bool group) {
    std::lock_guard lock(mu_);
    pids_.insert_or_assign(pid, group);
  }
  void remove(pid_t pid) {
    std::lock_guard lock(mu_);
    pids_.erase(pid);
  }
  // A pid here is not reaped yet, so it cannot belong to another process.
  void end_all() {
    std::lock_guard lock(mu_);
    for (const auto& [pid, group] : pids_) {
      if (group) ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
    }
    pids_.clear();
  }

 private:
  std::mutex mu_;
  std::unordered_map<pid_t, bool> pids_;
};

// Reaps children that were dropped before they exited. One thread polls their pidfds, so a
// child that takes its time to die never holds up the others.
class Reaper {
 public:
  static Reaper& instance() {
    static Reaper* reaper = new Reaper();  // never destroyed: children may be dropped at exit
    return *reaper;
  }

  void adopt(int pidfd) {
    {
      std::lock_guard lock(mu_);
      pending_.push_back(pidfd);
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
  }

 private:
  Reaper() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    std::thread([this] { loop(); }).detach();
  }

  void loop() {
    std::vector<int> fds;
    for (;;) {
      std::vector<pollfd> polled;
      polled.push_back({wake_, POLLIN, 0});
      for (int fd : fds) polled.push_back({fd, POLLIN, 0});
      if (::poll(polled.data(), polled.size(), -1) < 0) {
        if (errno == EINTR) continue;
        // poll itself failed (out of memory, too many fds): look again after a pause rather
        // than spin; the sweep below still reaps whoever has exited.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      std::uint64_t n;
      [[maybe_unused]] auto r = ::read(wake_, &n, sizeof n);  // non-blocking
      {
        std::lock_guard lock(mu_);
        fds.insert(fds.end(), pending_.begin(), pending_.end());
        pending_.clear();
      }
      std::erase_if(fds, [](int fd) {
        siginfo_t info{};
        if (::waitid(P_PIDFD, static_cast<id_t>(fd), &info, WEXITED | WNOHANG) == 0 &&
            info.si_pid == 0) {
          return false;  // still running
        }
        ::close(fd);
        return true;
      });
    }
  }

  int wake_;
  std::mutex mu_;
  std::vector<int> pending_;
};

// An fd closed when it goes out of scope unless released.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset();
    fd = std::exchange(o.fd, -1);
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int release() { return std::exchange(fd, -1); }
};

// Linux sends a child's parent-death signal when the thread that started it ends, not the
// process. So every child is started from this one thread, which lives as long as the process:
// a child then outlives the worker that asked for it, and ends with the app however it ends.
// The thread only clones: what the child does up to its exec (changing folder, exec itself,
// either of which can hang on a stalled mount) is waited for by the caller, so a start that
// hangs holds no other.
class Spawner {
 public:
  static Spawner& instance() {
    static Spawner* spawner = new Spawner();  // never destroyed: the thread outlives every caller
    return *spawner;
  }

  // Runs `job` on the spawner thread and waits for it; `job` must not throw.
  template <class F>
  void run(F&& job) {
    Job entry{[](void* f) { (*static_cast<std::remove_reference_t<F>*>(f))(); }, &job};
    std::unique_lock lock(mu_);
    jobs_.push_back(&entry);
    wake_.notify_all();
    done_.wait(lock, [&] { return entry.done; });
  }

 private:
  struct Job {
    void (*call)(void*);
    void* data;
    bool done = false;
  };

  Spawner() {
    std::thread([this] { loop(); }).detach();
  }

  void loop() {
    // Every signal stays blocked here: a new child starts with them blocked and sets its own
    // dispositions before it lets any through, so no handler of ours ever runs in it.
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, nullptr);
    std::unique_lock lock(mu_);
    for (;;) {
      wake_.wait(lock, [&] { return !jobs_.empty(); });
      Job* job = jobs_.front();
      jobs_.pop_front();
      job->call(job->data);
      job->done = true;
      done_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<Job*> jobs_;
};

// Starts under way (cloned, not yet exec'd or failed) at most: each holds a stack and a
// process, and a stalled mount could otherwise gather them without end.
constexpr int kMaxStarting = 32;
std::atomic<int> starting{0};

// The test hold: starts into one folder stop where they would change to it. The words are
// shared with the children, which reach them by plain atomics and futex calls only.
struct StartHold {
  std::mutex mu;
  std::optional<std::string> cwd;
  std::uint32_t gate = 0;  // non-zero: let go
  std::uint32_t held = 0;  // how many stopped
  std::int32_t last_pid = 0;
};
StartHold& start_hold_state() {
  static StartHold* hold = new StartHold();  // never destroyed: held children may outlive main
  return *hold;
}

// What the new child does between clone and exec. It shares the parent's memory, with its own
// stack, while the parent goes on; so it only makes system calls, directly (not through libc,
// whose errno is the spawner thread's): no allocation, no lock, no sanitizer hook.
struct ChildPlan {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* cwd = nullptr;
  std::array<int, 3> pipe_fds{-1, -1, -1};  // the child's end for 0, 1, 2, or -1
  std::array<Stdio, 3> modes{Stdio::Null, Stdio::Null, Stdio::Null};
  bool new_session = false;
  pid_t parent = 0;
  int report_fd = -1;  // close-on-exec: its end tells the parent the start is over
  StartHold* hold = nullptr;
};

#define TESSELLON_NO_SANITIZE __attribute__((no_sanitize("address", "thread", "undefined")))

// A system call without libc: the result, or minus the errno.
TESSELLON_NO_SANITIZE inline long sys(long n, long a = 0, long b = 0, long c = 0, long d = 0) {
#if defined(__x86_64__)
  long ret;
  register long r10 asm("r10") = d;
  asm volatile("syscall"
               : "=a"(ret)
               : "a"(n), "D"(a), "S"(b), "d"(c), "r"(r10)
               : "rcx", "r11", "memory");
  return ret;
#elif defined(__aarch64__)
  register long x8 asm("x8") = n;
  register long x0 asm("x0") = a;
  register long x1 asm("x1") = b;
  register long x2 asm("x2") = c;
  register long x3 asm("x3") = d;
  asm volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3) : "memory");
  return x0;
#else
#error "child_process.cpp: no direct system call for this architecture"
#endif
}

// Tells the parent what failed and ends; the parent sees the end of the report pipe only once
// this process has left the shared memory.
[[noreturn]] TESSELLON_NO_SANITIZE void child_fail(int fd, long rc) {
  int error = static_cast<int>(-rc > 0 ? -rc : EIO);
  sys(SYS_write, fd, reinterpret_cast<long>(&error), sizeof error);
  for (;;) sys(SYS_exit_group, 127);
}

// The kernel's own sigaction record (not libc's): a default disposition needs no restorer.
struct KernelSigaction {
  unsigned long handler;
  unsigned long flags;
  unsigned long restorer;
  unsigned long mask;
};

TESSELLON_NO_SANITIZE void wait_for_release(StartHold* hold) {
  __atomic_store_n(&hold->last_pid, static_cast<std::int32_t>(sys(SYS_getpid)), __ATOMIC_SEQ_CST);
  __atomic_fetch_add(&hold->held, 1, __ATOMIC_SEQ_CST);
  sys(SYS_futex, reinterpret_cast<long>(&hold->held), FUTEX_WAKE, INT_MAX);
  while (__atomic_load_n(&hold->gate, __ATOMIC_SEQ_CST) == 0) {
    sys(SYS_futex, reinterpret_cast<long>(&hold->gate), FUTEX_WAIT, 0, 0);
  }
}

TESSELLON_NO_SANITIZE int child_main(void* arg) {
  const auto* plan = static_cast<const ChildPlan*>(arg);
  int report = plan->report_fd;
  // Dispositions first, while every signal is still blocked: a handler would run in the parent's
  // memory.
  KernelSigaction dfl{};  // SIG_DFL is 0
  for (long s = 1; s < 65; ++s) {
    if (s != SIGKILL && s != SIGSTOP) sys(SYS_rt_sigaction, s, reinterpret_cast<long>(&dfl), 0, 8);
  }
  // Ends with the app, also when the app is killed; a parent that is already gone (the child is
  // someone else's now) never saw this child start.
  if (long rc = sys(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL); rc < 0) child_fail(report, rc);
  if (sys(SYS_getppid) != plan->parent) child_fail(report, -ESRCH);
  if (plan->new_session) {
    if (long rc = sys(SYS_setsid); rc < 0) child_fail(report, rc);
  }
  // The pipe ends and the report move above 2 first, so that placing one never overwrites
  // another.
  std::array<int, 3> fds = plan->pipe_fds;
  for (int& fd : fds) {
    if (fd >= 0 && fd < 3) {
      long moved = sys(SYS_fcntl, fd, F_DUPFD_CLOEXEC, 3);
      if (moved < 0) child_fail(report, moved);
      fd = static_cast<int>(moved);
    }
  }
  if (report < 3) {
    long moved = sys(SYS_fcntl, report, F_DUPFD_CLOEXEC, 3);
    if (moved < 0) child_fail(report, moved);
    report = static_cast<int>(moved);
  }
  for (int i = 0; i < 3; ++i) {
    int from = fds[i];
    if (plan->modes[i] == Stdio::Null) {
      long opened = sys(SYS_openat, AT_FDCWD, reinterpret_cast<long>("/dev/null"),
                        (i == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
      if (opened < 0) child_fail(report, opened);
      from = static_cast<int>(opened);
    }
    if (from < 0) continue;  // inherited
    if (from == i) {
      if (long rc = sys(SYS_fcntl, i, F_SETFD, 0); rc < 0) child_fail(report, rc);
    } else if (long rc = sys(SYS_dup3, from, i, 0); rc < 0) {
      child_fail(report, rc);
    }
  }
  // Only 0-2 and the report (as 3) stay, before any step that can hang: a child started
  // meanwhile got copies of the other starts' pipes, and holding them would hold those starts.
  if (report != 3) {
    if (long rc = sys(SYS_dup3, report, 3, O_CLOEXEC); rc < 0) child_fail(report, rc);
    report = 3;
  }
  if (sys(SYS_close_range, 4, ~0U, 0) < 0) {
    // A kernel before 5.9: close what the limit allows.
    struct rlimit limit {};
    long top = sys(SYS_getrlimit, RLIMIT_NOFILE, reinterpret_cast<long>(&limit)) == 0 &&
                       limit.rlim_cur != RLIM_INFINITY
                   ? static_cast<long>(limit.rlim_cur)
                   : 65536;
    for (long fd = 4; fd < top; ++fd) sys(SYS_close, fd);
  }
  if (plan->hold != nullptr) wait_for_release(plan->hold);
  if (plan->cwd != nullptr) {
    if (long rc = sys(SYS_chdir, reinterpret_cast<long>(plan->cwd)); rc < 0) {
      child_fail(report, rc);
    }
  }
  std::uint64_t empty = 0;
  sys(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&empty), 0, 8);
  long rc = sys(SYS_execve, reinterpret_cast<long>(plan->path), reinterpret_cast<long>(plan->argv),
                reinterpret_cast<long>(plan->envp));
  child_fail(report, rc);
}

// A mapping unmapped when it goes out of scope.
struct Stack {
  static constexpr std::size_t kSize = 128 * 1024;
  void* mem = MAP_FAILED;
  Stack() : mem(::mmap(nullptr, kSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0)) {}
  ~Stack() {
    if (mem != MAP_FAILED) ::munmap(mem, kSize);
  }
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;
  char* top() const { return static_cast<char*>(mem) + kSize; }
};

// Reads the child's report until its end: nothing means it runs the new program; else the
// errno of what failed (it then has exited). Either way it no longer uses our memory.
int read_report(int fd) {
  int error = 0;
  std::size_t got = 0;
  for (;;) {
    char buf[sizeof error];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n && got < sizeof error; ++i, ++got) {
      reinterpret_cast<char*>(&error)[got] = buf[i];
    }
  }
  return got == sizeof error ? (error != 0 ? error : EIO) : 0;
}

// Starts the child; its pid once it runs the program, or the errno of what failed.
std::expected<pid_t, int> start_child(ChildPlan& plan) {
  struct Slot {
    bool taken = starting.fetch_add(1) < kMaxStarting;
    ~Slot() { starting.fetch_sub(1); }
  } slot;
  if (!slot.taken) return std::unexpected(EAGAIN);
  Stack stack;
  if (stack.mem == MAP_FAILED) return std::unexpected(ENOMEM);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(errno);
  Fd report_read(report[0]);
  Fd report_write(report[1]);
  plan.parent = ::getpid();
  plan.report_fd = report_write.fd;
  pid_t pid = -1;
  int error = 0;
  Spawner::instance().run([&] {
    pid = __clone(child_main, stack.top(), CLONE_VM | SIGCHLD, &plan);
    if (pid < 0) error = errno;
  });
  report_write.reset();
  if (pid < 0) return std::unexpected(error != 0 ? error : EIO);
  if (const int failed = read_report(report_read.fd); failed != 0) {
    ::waitpid(pid, nullptr, 0);
    return std::unexpected(failed);
  }
  return pid;
}

// glibc 2.36 declares these without C linkage; go to the kernel directly.
int pidfd_open(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}
int pidfd_kill(int pidfd) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0));
}

bool has_nul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

ExitStatus status_from(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return ExitStatus::exited(info.si_status);
  return ExitStatus::signaled(info.si_status);
}

std::string default_path() {
  const std::size_t n = ::confstr(_CS_PATH, nullptr, 0);
  if (n == 0) return "/usr/bin:/bin";
  std::string s(n, '\0');
  ::confstr(_CS_PATH, s.data(), n);
  s.resize(n - 1);
  return s;
}

}  // namespace

std::string to_string(const ExitStatus& status) {
  if (status.code) return fmt::format("exit status: {}", *status.code);
  return fmt::format("signal: {}", status.signal);
}

void ignore_sigpipe() {
  ::signal(SIGPIPE, SIG_IGN);
}

std::expected<std::string, error_code> find_program(std::string_view program,
                                                    std::optional<std::string_view> path) {
  if (program.empty() || has_nul(program)) return std::unexpected(errno_code(ENOENT));
  if (program.find('/') != std::string_view::npos) return std::string(program);
  const std::string search = path ? std::string(*path) : default_path();
  bool denied = false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = search.find(':', start);
    std::string_view dir(search.data() + start,
                         (end == std::string::npos ? search.size() : end) - start);
    std::string candidate = dir.empty() ? std::string(program) : fmt::format("{}/{}", dir, program);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) {
        return dir.empty() ? "./" + candidate : candidate;
      }
      denied = true;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::unexpected(errno_code(denied ? EACCES : ENOENT));
}

std::expected<Child, error_code> spawn(const Executor& ex, Command command) {
  // A NUL byte would silently cut a text short on its way to the kernel.
  if (has_nul(command.program) || (command.cwd && has_nul(*command.cwd))) {
    return std::unexpected(errno_code(EINVAL));
  }
  for (const auto& a : command.args) {
    if (has_nul(a)) return std::unexpected(errno_code(EINVAL));
  }

  // The child's environment: ours with the command's changes.
  std::vector<std::string> env_strings;
  for (char** e = environ; e && *e; ++e) env_strings.emplace_back(*e);
  std::optional<std::string> child_path;
  if (const char* p = ::getenv("PATH")) child_path = p;
  for (const auto& [name, value] : command.env) {
    if (name.empty() || has_nul(name) || name.find('=') != std::string::npos ||
        (value && has_nul(*value))) {
      return std::unexpected(errno_code(EINVAL));
    }
    const std::string prefix = name + "=";
    std::erase_if(env_strings, [&](const std::string& s) { return s.starts_with(prefix); });
    if (value) env_strings.push_back(prefix + *value);
    if (name == "PATH") child_path = value;
  }

  auto resolved = find_program(command.program, child_path);
  if (!resolved) return std::unexpected(resolved.error());

  std::array<Fd, 3> parent_ends;  // our ends of the pipes
  std::array<Fd, 3> child_ends;   // the child's ends, closed here after the start
  ChildPlan plan;
  plan.modes = {command.in, command.out, command.err};
  for (int i = 0; i < 3; ++i) {
    if (plan.modes[i] != Stdio::Pipe) continue;
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return std::unexpected(errno_code(errno));
    // stdin: the child reads p[0]; stdout/stderr: the child writes p[1].
    Fd read_end(p[0]), write_end(p[1]);
    if (i == 0) {
      child_ends[i] = std::move(read_end);
      parent_ends[i] = std::move(write_end);
    } else {
      child_ends[i] = std::move(write_end);
      parent_ends[i] = std::move(read_end);
    }
    plan.pipe_fds[i] = child_ends[i].fd;
  }

  std::vector<char*> argv;
  argv.push_back(command.program.data());
  for (auto& a : command.args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  plan.path = resolved->c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();
  plan.cwd = command.cwd ? command.cwd->c_str() : nullptr;
  if (command.cwd) {
    StartHold& hold = start_hold_state();
    std::lock_guard lock(hold.mu);
    if (hold.cwd == command.cwd) plan.hold = &hold;
  }
  plan.new_session = command.new_session;
  auto started = start_child(plan);
  if (!started) return std::unexpected(errno_code(started.error()));
  const pid_t pid = *started;
  for (auto& fd : child_ends) fd.reset();

  // From here on the child exists: whatever fails (also by a throw) kills and reaps it, and the
  // fds not yet handed over close with their owners.
  const bool group = command.kill_group && command.new_session;
  auto abandon = [pid, group](int pidfd) {
    if (group) ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    if (pidfd >= 0) ::close(pidfd);
  };
  Fd pidfd(pidfd_open(pid));
  if (pidfd.fd < 0) {
    const int e = errno;
    abandon(-1);
    return std::unexpected(errno_code(e));
  }
  try {
    Child child;
    child.pid_ = pid;
    child.kill_group_ = group;
    child.kill_on_drop_ = command.kill_on_drop;
    child.pidfd_ = std::make_unique<asio::posix::stream_descriptor>(ex, pidfd.fd);
    pidfd.release();
    auto wrap = [&](Fd& fd) -> std::unique_ptr<Pipe> {
      if (fd.fd < 0) return nullptr;
      ::fcntl(fd.fd, F_SETFL, ::fcntl(fd.fd, F_GETFL) | O_NONBLOCK);
      auto pipe = std::make_unique<Pipe>(ex, fd.fd);
      fd.release();
      return pipe;
    };
    child.stdin_ = wrap(parent_ends[0]);
    child.stdout_ = wrap(parent_ends[1]);
    child.stderr_ = wrap(parent_ends[2]);
    if (child.kill_on_drop_) Owned::instance().add(pid, group);
    return child;
  } catch (...) {
    // The half-built child's destructor already killed it and gave it to the reaper when its
    // pidfd was handed over; otherwise it is ended here.
    if (pidfd.fd >= 0) abandon(pidfd.release());
    return std::unexpected(errno_code(ENOMEM));
  }
}

Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      kill_group_(o.kill_group_),
      kill_on_drop_(o.kill_on_drop_),
      reaped_(o.reaped_),
      pidfd_(std::move(o.pidfd_)),
      status_(std::move(o.status_)),
      stdin_(std::move(o.stdin_)),
      stdout_(std::move(o.stdout_)),
      stderr_(std::move(o.stderr_)) {}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    release();
    pid_ = std::exchange(o.pid_, -1);
    kill_group_ = o.kill_group_;
    kill_on_drop_ = o.kill_on_drop_;
    reaped_ = o.reaped_;
    pidfd_ = std::move(o.pidfd_);
    status_ = std::move(o.status_);
    stdin_ = std::move(o.stdin_);
    stdout_ = std::move(o.stdout_);
    stderr_ = std::move(o.stderr_);
  }
  return *this;
}

Child::~Child() {
  release();
}

void Child::release() {
  stdin_.reset();
  stdout_.reset();
  stderr_.reset();
  if (!pidfd_) return;
  // The group goes with its record, also after the child itself exited: what it started in
  // the background ends too. The exited child is not reaped yet, so its group id is still ours.
  if (kill_group_ && kill_on_drop_ && !reaped_) ::kill(-pid_, SIGKILL);
  if (!status_) {
    if (kill_on_drop_) kill();
    // Hand the pidfd to the reaper; releasing it from Asio also cancels a pending wait.
    Reaper::instance().adopt(pidfd_->release());
  } else if (!reaped_) {
    siginfo_t info{};
    ::waitid(P_PIDFD, static_cast<id_t>(pidfd_->native_handle()), &info, WEXITED | WNOHANG);
  }
  Owned::instance().remove(pid_);
  pidfd_.reset();
}

std::expected<std::optional<ExitStatus>, error_code> Child::try_wait() {
  if (status_) return status_;
  if (!pidfd_) return std::unexpected(errno_code(ECHILD));
  // A group's leader is left unreaped until the record goes, so that its group can still be
  // told apart from a later process that takes the same number.
  const int keep = kill_group_ ? WNOWAIT : 0;
  siginfo_t info{};
  if (::waitid(P_PIDFD, static_cast<id_t>(pidfd_->native_handle()), &info,
               WEXITED | WNOHANG | keep) != 0) {
    return std::unexpected(errno_code(errno));
  }
  if (info.si_pid == 0) return std::optional<ExitStatus>{};
  status_ = status_from(info);
  reaped_ = keep == 0;
  if (reaped_) Owned::instance().remove(pid_);
  return status_;
}

Task<std::expected<ExitStatus, error_code>> Child::wait() {
  for (;;) {
    auto polled = try_wait();
    if (!polled) co_return std::unexpected(polled.error());
    if (*polled) co_return **polled;
    error_code ec;
    co_await pidfd_->async_wait(Pipe::wait_read, asio::redirect_error(use_task, ec));
    if (ec == asio::error::operation_aborted) {
      throw boost::system::system_error(ec);  // cancelled: let the caller's task unwind
    }
    if (ec) co_return std::unexpected(ec);
  }
}

error_code Child::kill() {
  if (reaped_ || !pidfd_) return {};
  error_code result;
  if (!status_ && pidfd_kill(pidfd_->native_handle()) != 0 && errno != ESRCH) {
    result = errno_code(errno);
  }
  if (kill_group_) ::kill(-pid_, SIGKILL);
  return result;
}

void end_owned_children() {
  Owned::instance().end_all();
}

namespace start_hold {

void arm(std::string cwd) {
  StartHold& hold = start_hold_state();
  std::lock_guard lock(hold.mu);
  hold.cwd = std::move(cwd);
  __atomic_store_n(&hold.gate, 0, __ATOMIC_SEQ_CST);
  __atomic_store_n(&hold.held, 0, __ATOMIC_SEQ_CST);
}

pid_t wait_held(std::uint32_t count) {
  StartHold& hold = start_hold_state();
  for (;;) {
    const std::uint32_t now = __atomic_load_n(&hold.held, __ATOMIC_SEQ_CST);
    if (now >= count) return __atomic_load_n(&hold.last_pid, __ATOMIC_SEQ_CST);
    ::syscall(SYS_futex, &hold.held, FUTEX_WAIT, now, nullptr);
  }
}

void release() {
  StartHold& hold = start_hold_state();
  std::lock_guard lock(hold.mu);
  hold.cwd.reset();
  __atomic_store_n(&hold.gate, 1, __ATOMIC_SEQ_CST);
  ::syscall(SYS_futex, &hold.gate, FUTEX_WAKE, INT_MAX);
}

}  // namespace start_hold

}  // namespace tessellon::process
