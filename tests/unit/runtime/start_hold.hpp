#pragma once
// For tests: starts whose working folder is `cwd` stop where they would change to it, as on a
// stalled mount, until released. One folder at a time. Set through the start's seam, which the
// app leaves empty.

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace tessellon::process::start_hold {

void arm(std::string cwd);
// Waits until `count` starts have stopped since `arm`; the pid of the last one.
pid_t wait_held(std::uint32_t count);
// Lets the stopped starts go on, and stops no more.
void release();

}  // namespace tessellon::process::start_hold
