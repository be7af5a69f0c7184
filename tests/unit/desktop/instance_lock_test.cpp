// The app's instance lock: one holder at a time, free again once the holder ends, never passed
// on to a child.
#include "desktop/instance_lock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "temp_dir.hpp"
#include "test_support.hpp"

namespace tessellon::desktop {
namespace {

TEST(InstanceLock, OneHolderAtATimeAndFreeOnceItEnds) {
  testing::TempDir dir;
  const auto file = instance_lock_file(dir.path() / "run");
  EXPECT_EQ(file, dir.path() / "run" / "org.tessellon.desktop" / "instance.lock");
  {
    auto first = InstanceLock::take(file);
    ASSERT_TRUE(first) << first.error().detail;
    struct stat folder {};
    ASSERT_EQ(::stat(file.parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    auto second = InstanceLock::take(file);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().refusal, InstanceLock::Refusal::Held);
    // Moved, it is still held.
    InstanceLock kept = std::move(*first);
    EXPECT_FALSE(InstanceLock::take(file));
  }
  EXPECT_TRUE(InstanceLock::take(file));
}

TEST(InstanceLock, AChildDoesNotKeepItAndAnotherProcessIsRefused) {
  testing::TempDir dir;
  const auto file = instance_lock_file(dir.path());
  auto held = InstanceLock::take(file);
  ASSERT_TRUE(held);
  // Another process (a fork sharing nothing but the file) is refused while it is held.
  const pid_t child = ::fork();
  if (child == 0) {
    // Only calls that are safe after a fork in a process with threads.
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // A program the holder starts does not inherit it: once the holder lets go, it is free
  // although that program still runs.
  const pid_t runner = ::fork();
  if (runner == 0) {
    ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  held = std::unexpected(InstanceLock::NotTaken{});
  // Free once the program has replaced the fork's copy of the holder.
  EXPECT_TRUE(testing::eventually([&] { return InstanceLock::take(file).has_value(); }));
  ::kill(runner, SIGKILL);
  ::waitpid(runner, &status, 0);
}

TEST(InstanceLock, AFolderThatCannotBeMadeIsAFailureNotAHolder) {
  testing::TempDir dir;
  const auto blocker = dir.path() / "file";
  { std::FILE* f = std::fopen(blocker.c_str(), "w"); std::fclose(f); }
  auto taken = InstanceLock::take(blocker / "x" / "instance.lock");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().refusal, InstanceLock::Refusal::Failed);
  EXPECT_FALSE(taken.error().detail.empty());
}

}  // namespace
}  // namespace tessellon::desktop
