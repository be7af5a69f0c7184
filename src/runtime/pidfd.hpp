#pragma once
// pidfd calls. glibc 2.36 declares them without C linkage; these go to the kernel directly.

#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace tessellon::process {

// A pidfd for our child `pid`, or -1 with errno.
inline int open_pidfd(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// SIGKILL through the pidfd: 0, or -1 with errno.
inline int kill_by_pidfd(int pidfd) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0));
}

}  // namespace tessellon::process
