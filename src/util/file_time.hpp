#pragma once
// File times against the clock that stamps them. The kernel stamps files from its coarse clock,
// which can lag the system clock by a tick: a start time read from that same clock is never later
// than what a file made after it is stamped with.

#include <sys/stat.h>

#include <chrono>

namespace tessellon::util {

// When the file `info` describes was last changed.
std::chrono::system_clock::time_point changed_at(const struct stat& info);

// Now, by the clock the file system stamps files with.
std::chrono::system_clock::time_point coarse_now();

}  // namespace tessellon::util
