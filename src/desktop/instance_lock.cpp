/*
 * Opens the lock file, creating it if need be, and tells a lock held elsewhere apart from a system
 * error.
 */
#include "desktop/instance_lock.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "desktop/app_folders.hpp"

namespace tessellon::desktop {

std::expected<InstanceLock, InstanceLock::NotTaken> InstanceLock::take(
    const std::filesystem::path& file) {
  if (g_mkdir_with_parents(file.parent_path().c_str(), 0700) != 0) {
    return std::unexpected(NotTaken{Refusal::Failed, std::strerror(errno)});
  }
  // A symbolic link as the last part of the path is not followed: the open fails with ELOOP, hence
  // Failed.
  util::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.ok()) return std::unexpected(NotTaken{Refusal::Failed, std::strerror(errno)});
  // A file left from an earlier run blocks nothing: only a flock still held gives EWOULDBLOCK.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EWOULDBLOCK) return std::unexpected(NotTaken{Refusal::Held, {}});
    return std::unexpected(NotTaken{Refusal::Failed, std::strerror(error)});
  }
  return InstanceLock(std::move(fd));
}

std::filesystem::path instance_lock_file(const std::filesystem::path& runtime_dir) {
  return runtime_dir / kAppIdentifier / "instance.lock";
}

}  // namespace tessellon::desktop
