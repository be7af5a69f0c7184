// The box's folder and its sweeper. The sweeper leaves the box's process tree before the box
// becomes a subreaper (a double fork: its parent ends, so it passes to init or to a subreaper
// above the box) and starts a session of its own, so that CTest's kill of the tree at the time
// limit (which stops and kills every descendant of the test's process) does not reach it.
#include "box_folder.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "../fixtures/proc_file.hpp"

namespace {

namespace fs = std::filesystem;

// The processes whose environment holds `entry` ("TESSELLON_TEST_BOX=..."), this one aside.
std::vector<pid_t> marked_by(const std::string& entry) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& proc : fs::directory_iterator("/proc", ec)) {
    const std::string name = proc.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::atoi(name.c_str()));
    if (pid == ::getpid()) continue;
    const std::string environ = tessellon::testing::read_proc_file(proc.path() / "environ");
    std::size_t at = 0;
    while (at < environ.size()) {
      const std::size_t end = environ.find('\0', at);
      const std::size_t stop = end == std::string::npos ? environ.size() : end;
      if (environ.compare(at, stop - at, entry) == 0) {
        found.push_back(pid);
        break;
      }
      at = stop + 1;
    }
  }
  return found;
}

// Removes `folder` whole, also what a test made unreadable or unwritable for its owner.
void remove_folder(const fs::path& folder) {
  std::error_code ec;
  ::chmod(folder.c_str(), 0700);
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
  }
  fs::remove_all(folder, ec);
}

[[noreturn]] void sweep_after(int box, const BoxFolders& folders, const std::string& mark) {
  pollfd ended{box, POLLIN, 0};
  while (::poll(&ended, 1, -1) < 0 && errno == EINTR) {
  }
  const std::string entry = "TESSELLON_TEST_BOX=" + mark;
  // What the test left outside the box's tree (a service the session bus started for it).
  for (int round = 0; round < 50; ++round) {
    const auto left = marked_by(entry);
    if (left.empty()) break;
    for (pid_t pid : left) ::kill(pid, SIGKILL);
    ::usleep(100'000);
  }
  remove_folder(folders.folder);
  if (!folders.other_disk.empty()) remove_folder(folders.other_disk);
  std::_Exit(0);
}

}  // namespace

std::optional<BoxFolders> make_swept_box_folder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                        "/tessellon-box-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::fprintf(stderr, "subreaper: cannot make the box's folder in %s: %s\n",
                 tmp != nullptr ? tmp : "/tmp", std::strerror(errno));
    return std::nullopt;
  }
  const std::string mark = pattern.substr(pattern.size() - 6);
  BoxFolders folders{.folder = pattern};
  // Named by the mark, so that a sweeper that never ran leaves it recognisable.
  const std::string other = "/dev/shm/tessellon-box-" + mark;
  if (::mkdir(other.c_str(), 0700) == 0) folders.other_disk = other;
  const auto unmake = [&folders] {
    ::rmdir(folders.folder.c_str());
    if (!folders.other_disk.empty()) ::rmdir(folders.other_disk.c_str());
  };
  // Readable once this process has ended, whoever its parent is.
  const int box = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0));
  if (box < 0) {
    std::fprintf(stderr, "subreaper: cannot watch the box: %s\n", std::strerror(errno));
    unmake();
    return std::nullopt;
  }
  const pid_t middle = ::fork();
  if (middle == 0) {
    if (::fork() == 0) {
      ::setsid();
      // Holds none of the test's pipes: CTest reads the test's output until every writer closed.
      const int null = ::open("/dev/null", O_RDWR);
      for (int fd : {0, 1, 2}) ::dup2(null, fd);
      for (int fd = 3; fd < 1024; ++fd) {
        if (fd != box) ::close(fd);
      }
      sweep_after(box, folders, mark);
    }
    std::_Exit(0);
  }
  ::close(box);
  if (middle < 0) {
    std::fprintf(stderr, "subreaper: cannot start the box's sweeper: %s\n", std::strerror(errno));
    unmake();
    return std::nullopt;
  }
  int ignored = 0;
  while (::waitpid(middle, &ignored, 0) < 0 && errno == EINTR) {
  }
  return folders;
}
