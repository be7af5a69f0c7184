/*
 * Converts the kernel's timespec values to system_clock time points, for a file's modification
 * time and for the coarse clock's present reading, so that the two compare directly.
 */
#include "util/file_time.hpp"

#include <time.h>

namespace tessellon::util {

namespace {

std::chrono::system_clock::time_point from(const timespec& at) {
  // Both parts are summed before the cast, which drops whatever is finer than the clock's tick.
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(at.tv_sec) + std::chrono::nanoseconds(at.tv_nsec)));
}

}  // namespace

std::chrono::system_clock::time_point changed_at(const struct stat& info) {
  return from(info.st_mtim);
}

std::chrono::system_clock::time_point coarse_now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return from(now);
}

}  // namespace tessellon::util
