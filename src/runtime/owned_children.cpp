/*
 * Keeps a locked table of child pids, each with whether it leads its own group, and kills what is
 * left in it on request.
 */
#include "runtime/owned_children.hpp"

#include <signal.h>

#include <mutex>
#include <unordered_map>

namespace tessellon::process::owned {
namespace {

struct Registry {
  std::mutex mu;
  std::unordered_map<pid_t, bool> pids;  // pid: owns its group
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: records may be dropped at exit
  return *r;
}

}  // namespace

void add(pid_t pid, bool group) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  r.pids.insert_or_assign(pid, group);
}

void remove(pid_t pid) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  r.pids.erase(pid);
}

void end_all() {
  Registry& r = registry();
  // Held through the kills, so a concurrent `remove` waits until the signals are sent.
  std::lock_guard lock(r.mu);
  for (const auto& [pid, group] : r.pids) {
    // A negative pid names the group. A child that has not reached its setsid has no group yet, so
    // the pid itself is signalled too.
    if (group) ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
  r.pids.clear();
}

}  // namespace tessellon::process::owned
