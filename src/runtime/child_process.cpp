#include "runtime/child_process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <boost/asio/redirect_error.hpp>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

extern char** environ;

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

struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};
struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { posix_spawnattr_init(&attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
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

  FileActions actions;
  SpawnAttr attr;
  std::array<Fd, 3> parent_ends;  // our ends of the pipes
  std::array<Fd, 3> child_ends;   // the child's ends, closed here after the spawn
  const std::array<Stdio, 3> modes{command.in, command.out, command.err};
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == Stdio::Pipe) {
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
      posix_spawn_file_actions_adddup2(&actions.fa, child_ends[i].fd, i);
    } else if (modes[i] == Stdio::Null) {
      posix_spawn_file_actions_addopen(&actions.fa, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY,
                                       0);
    }
  }
  if (command.cwd) posix_spawn_file_actions_addchdir_np(&actions.fa, command.cwd->c_str());
  posix_spawn_file_actions_addclosefrom_np(&actions.fa, 3);

  sigset_t empty, all;
  sigemptyset(&empty);
  sigfillset(&all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (command.new_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr.attr, flags);
  posix_spawnattr_setsigmask(&attr.attr, &empty);
  posix_spawnattr_setsigdefault(&attr.attr, &all);

  std::vector<char*> argv;
  argv.push_back(command.program.data());
  for (auto& a : command.args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  if (int rc =
          ::posix_spawn(&pid, resolved->c_str(), &actions.fa, &attr.attr, argv.data(), envp.data());
      rc != 0) {
    return std::unexpected(errno_code(rc));
  }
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

}  // namespace tessellon::process
