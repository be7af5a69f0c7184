#pragma once
// One thread that waits, in the background, for children no record waits for any more: those
// dropped before they exited, and starts whose caller went away before the child's exec. It
// polls them all at once, so a child that takes its time never holds up the others.

#include <functional>

namespace tessellon::process::reaper {

// Reaps the child behind `pidfd` once it has exited, and closes the pidfd.
void adopt(int pidfd);

// Once `fd` hangs up (every writer of the pipe is gone), runs `then` on the reaper's thread; a
// pidfd it gives back is reaped as by `adopt`, none is -1. `fd` stays `then`'s to close.
void after_hangup(int fd, std::move_only_function<int()> then);

}  // namespace tessellon::process::reaper
