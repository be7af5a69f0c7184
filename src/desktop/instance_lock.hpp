#pragma once
// The lock a running app holds on a file of the user's, so that a second start can tell that
// one runs also where no session bus carries the single-instance hand-over. The system drops
// it when the process ends, however it ends; children and an exec'd restart do not inherit it.

#include <expected>
#include <filesystem>
#include <string>

#include "util/unique_fd.hpp"

namespace tessellon::desktop {

class InstanceLock {
 public:
  // Why the lock was not taken.
  enum class Refusal { Held, Failed };
  struct NotTaken {
    Refusal refusal = Refusal::Failed;
    std::string detail;  // the system's error for Failed
  };

  // Takes the lock on `file` (its folder made, for the user only) without waiting.
  static std::expected<InstanceLock, NotTaken> take(const std::filesystem::path& file);

 private:
  explicit InstanceLock(util::UniqueFd fd) : fd_(std::move(fd)) {}
  util::UniqueFd fd_;  // the lock lasts as long as the descriptor is open
};

// The lock file of the app's instance in the user's runtime folder.
std::filesystem::path instance_lock_file(const std::filesystem::path& runtime_dir);

}  // namespace tessellon::desktop
