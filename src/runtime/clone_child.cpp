#include "runtime/clone_child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstdint>

#include "runtime/raw_syscall.hpp"

namespace tessellon::process {
namespace {

using raw::sys;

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

}  // namespace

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
  if (plan->before_chdir.run != nullptr) plan->before_chdir.run(plan->before_chdir.arg);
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

}  // namespace tessellon::process
