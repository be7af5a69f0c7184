#pragma once
// The children that live records still own (started with `kill_on_drop`, not reaped, record not
// dropped), so that the app's end can end them: a task that never ran to its end keeps its
// frame, and the record in it, for good. A child counts from its clone on.

#include <sys/types.h>

namespace tessellon::process::owned {

void add(pid_t pid, bool group);
void remove(pid_t pid);
// SIGKILL to each, and to its group when it owns one; a pid here is not reaped yet, so it cannot
// belong to another process.
void end_all();

}  // namespace tessellon::process::owned
