#include "util/write_all.hpp"

#include <unistd.h>

#include <cerrno>

namespace tessellon::util {

std::error_code write_all(int fd, std::string_view bytes, const FdWriter& write) {
  while (!bytes.empty()) {
    const ssize_t put =
        write ? write(fd, bytes.data(), bytes.size()) : ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    // A result of 0 sets no errno, hence EIO.
    if (put <= 0) return {put < 0 ? errno : EIO, std::system_category()};
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return {};
}

}  // namespace tessellon::util
