#pragma once
// Writing a whole buffer to a descriptor.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string_view>
#include <system_error>

namespace tessellon::util {

// Writes to a descriptor as write(2) does; tests put a small or a stalling disk in its place.
using FdWriter = std::function<ssize_t(int fd, const void* data, std::size_t size)>;

// Writes all of `bytes` to `fd`, through short writes and interruptions. The error of the write
// that failed, EIO for one that took nothing; none when all of it went. `write`, when given,
// stands in for write(2).
std::error_code write_all(int fd, std::string_view bytes, const FdWriter& write = {});

}  // namespace tessellon::util
