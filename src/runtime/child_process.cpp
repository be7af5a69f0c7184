#include "runtime/child_process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <boost/asio/redirect_error.hpp>
#include <cerrno>
#include <utility>

#include "runtime/child_reaper.hpp"
#include "runtime/child_start.hpp"
#include "runtime/owned_children.hpp"
#include "runtime/pidfd.hpp"
#include "util/unique_fd.hpp"

extern char** environ;

namespace tessellon::process {
namespace {

error_code errno_code(int e) {
  return error_code(e, boost::system::system_category());
}


class StartCategory : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "child start"; }
  std::string message(int) const override { return "earlier starts of programs are stuck"; }
};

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

const boost::system::error_category& start_category() {
  static const StartCategory category;
  return category;
}

error_code starts_stuck() {
  return error_code(1, start_category());
}

Task<std::expected<Child, error_code>> spawn(Executor ex, Command command) {
  // A NUL byte would silently cut a text short on its way to the kernel.
  if (has_nul(command.program) || (command.cwd && has_nul(*command.cwd))) {
    co_return std::unexpected(errno_code(EINVAL));
  }
  for (const auto& a : command.args) {
    if (has_nul(a)) co_return std::unexpected(errno_code(EINVAL));
  }

  // The child's environment: ours with the command's changes.
  StartImage image;
  for (char** e = environ; e && *e; ++e) image.env.emplace_back(*e);
  std::optional<std::string> child_path;
  if (const char* p = ::getenv("PATH")) child_path = p;
  for (const auto& [name, value] : command.env) {
    if (name.empty() || has_nul(name) || name.find('=') != std::string::npos ||
        (value && has_nul(*value))) {
      co_return std::unexpected(errno_code(EINVAL));
    }
    const std::string prefix = name + "=";
    std::erase_if(image.env, [&](const std::string& s) { return s.starts_with(prefix); });
    if (value) image.env.push_back(prefix + *value);
    if (name == "PATH") child_path = value;
  }

  auto resolved = find_program(command.program, child_path);
  if (!resolved) co_return std::unexpected(resolved.error());
  image.path = std::move(*resolved);

  std::array<util::UniqueFd, 3> parent_ends;  // our ends of the pipes
  image.modes = {command.in, command.out, command.err};
  for (int i = 0; i < 3; ++i) {
    if (image.modes[i] != Stdio::Pipe) continue;
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) co_return std::unexpected(errno_code(errno));
    // stdin: the child reads p[0]; stdout/stderr: the child writes p[1].
    util::UniqueFd read_end(p[0]), write_end(p[1]);
    image.child_ends[i] = std::move(i == 0 ? read_end : write_end);
    parent_ends[i] = std::move(i == 0 ? write_end : read_end);
  }

  image.argv.push_back(std::move(command.program));
  for (auto& a : command.args) image.argv.push_back(std::move(a));
  image.cwd = std::move(command.cwd);
  image.new_session = command.new_session;
  const bool group = command.kill_group && command.new_session;
  image.kill_group = group;
  image.kill_on_drop = command.kill_on_drop;
  auto started = co_await start_child(ex, std::move(image));
  if (!started && started.error() == kStartsStuck) co_return std::unexpected(starts_stuck());
  if (!started) co_return std::unexpected(errno_code(started.error()));
  const pid_t pid = *started;

  // From here on the child runs its program: whatever fails (also by a throw) kills and reaps
  // it, and the fds not yet handed over close with their owners.
  auto abandon = [pid, group](int pidfd) {
    owned::remove(pid);
    if (group) ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    if (pidfd >= 0) ::close(pidfd);
  };
  util::UniqueFd pidfd(open_pidfd(pid));
  if (!pidfd.ok()) {
    const int e = errno;
    abandon(-1);
    co_return std::unexpected(errno_code(e));
  }
  try {
    Child child;
    child.pid_ = pid;
    child.kill_group_ = group;
    child.kill_on_drop_ = command.kill_on_drop;
    child.pidfd_ = std::make_unique<asio::posix::stream_descriptor>(ex, pidfd.get());
    pidfd.release();
    auto wrap = [&](util::UniqueFd& fd) -> std::unique_ptr<Pipe> {
      if (!fd.ok()) return nullptr;
      ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
      auto pipe = std::make_unique<Pipe>(ex, fd.get());
      fd.release();
      return pipe;
    };
    child.stdin_ = wrap(parent_ends[0]);
    child.stdout_ = wrap(parent_ends[1]);
    child.stderr_ = wrap(parent_ends[2]);
    co_return child;
  } catch (...) {
    // The half-built child's destructor already killed it and gave it to the reaper when its
    // pidfd was handed over; otherwise it is ended here.
    if (pidfd.ok()) abandon(pidfd.release());
  }
  co_return std::unexpected(errno_code(ENOMEM));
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
  // Out of the owned list before it can be reaped (here or by the reaper): once reaped, its pid
  // may already be a new child's, whose entry this would drop.
  owned::remove(pid_);
  // The group goes with its record, also after the child itself exited: what it started in
  // the background ends too. The exited child is not reaped yet, so its group id is still ours.
  if (kill_group_ && kill_on_drop_ && !reaped_) ::kill(-pid_, SIGKILL);
  if (!status_) {
    if (kill_on_drop_) kill();
    // Hand the pidfd to the reaper; releasing it from Asio also cancels a pending wait.
    reaper::adopt(pidfd_->release());
  } else if (!reaped_) {
    siginfo_t info{};
    ::waitid(P_PIDFD, static_cast<id_t>(pidfd_->native_handle()), &info, WEXITED | WNOHANG);
  }
  pidfd_.reset();
}

std::expected<std::optional<ExitStatus>, error_code> Child::try_wait() {
  if (status_) return status_;
  if (!pidfd_) return std::unexpected(errno_code(ECHILD));
  // Looked at first without reaping: the pid leaves the owned list before it can pass to another
  // child. A group's leader is left unreaped until the record goes, so that its group can still
  // be told apart from a later process that takes the same number.
  const int pidfd = pidfd_->native_handle();
  siginfo_t info{};
  if (::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return std::unexpected(errno_code(errno));
  }
  if (info.si_pid == 0) return std::optional<ExitStatus>{};
  status_ = status_from(info);
  if (kill_group_) return status_;
  owned::remove(pid_);
  siginfo_t reaped{};
  ::waitid(P_PIDFD, static_cast<id_t>(pidfd), &reaped, WEXITED | WNOHANG);
  reaped_ = true;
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
  if (!status_ && kill_by_pidfd(pidfd_->native_handle()) != 0 && errno != ESRCH) {
    result = errno_code(errno);
  }
  if (kill_group_) ::kill(-pid_, SIGKILL);
  return result;
}

void end_owned_children() {
  owned::end_all();
}

}  // namespace tessellon::process
