/*
 * Parks child starts on a futex word until a test lets them go, and tells the test how many are
 * parked. pick_held gives a start in the armed folder the step wait_for_release, which counts
 * itself in held and sleeps while gate is zero; wait_held sleeps on that count, and release opens
 * the gate. arm comes first, since it installs the picker and zeroes both words.
 */
#include "runtime/start_hold.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <mutex>
#include <optional>

#include "runtime/child_start_seam.hpp"
#include "runtime/raw_syscall.hpp"

namespace tessellon::process::start_hold {
namespace {

// The words are shared with the held children, which reach them by plain atomics and futex
// calls only.
struct Hold {
  std::mutex mu;
  std::optional<std::string> cwd;
  std::uint32_t gate = 0;  // non-zero: let go
  std::uint32_t held = 0;  // how many stopped
  std::int32_t last_pid = 0;
};

Hold& hold_state() {
  static Hold* hold = new Hold();  // never destroyed: held children may outlive main
  return *hold;
}

TESSELLON_NO_SANITIZE void wait_for_release(void* arg) {
  using raw::sys;
  auto* hold = static_cast<Hold*>(arg);
  // Stored before the count rises, so whoever sees the count finds a pid here.
  __atomic_store_n(&hold->last_pid, static_cast<std::int32_t>(sys(SYS_getpid)), __ATOMIC_SEQ_CST);
  __atomic_fetch_add(&hold->held, 1, __ATOMIC_SEQ_CST);
  sys(SYS_futex, reinterpret_cast<long>(&hold->held), FUTEX_WAKE, INT_MAX);
  // FUTEX_WAIT sleeps only while gate is still 0, so a release between the load and the call is
  // not lost; the loop covers early returns.
  while (__atomic_load_n(&hold->gate, __ATOMIC_SEQ_CST) == 0) {
    sys(SYS_futex, reinterpret_cast<long>(&hold->gate), FUTEX_WAIT, 0, 0);
  }
}

ChildStep pick_held(const std::string& cwd) {
  Hold& hold = hold_state();
  std::lock_guard lock(hold.mu);
  // An unset cwd equals no string, so nothing is picked after release.
  if (hold.cwd != cwd) return {};
  return {&wait_for_release, &hold};
}

}  // namespace

void arm(std::string cwd) {
  start_seam::set_picker(&pick_held);
  Hold& hold = hold_state();
  std::lock_guard lock(hold.mu);
  hold.cwd = std::move(cwd);
  __atomic_store_n(&hold.gate, 0, __ATOMIC_SEQ_CST);
  __atomic_store_n(&hold.held, 0, __ATOMIC_SEQ_CST);
}

pid_t wait_held(std::uint32_t count) {
  Hold& hold = hold_state();
  for (;;) {
    const std::uint32_t now = __atomic_load_n(&hold.held, __ATOMIC_SEQ_CST);
    if (now >= count) return __atomic_load_n(&hold.last_pid, __ATOMIC_SEQ_CST);
    ::syscall(SYS_futex, &hold.held, FUTEX_WAIT, now, nullptr);
  }
}

void release() {
  Hold& hold = hold_state();
  std::lock_guard lock(hold.mu);
  hold.cwd.reset();
  __atomic_store_n(&hold.gate, 1, __ATOMIC_SEQ_CST);
  ::syscall(SYS_futex, &hold.gate, FUTEX_WAKE, INT_MAX);
}

}  // namespace tessellon::process::start_hold
