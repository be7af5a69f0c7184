// `subreaper PROGRAM [ARGS...]`: makes the box's folders (box_folder.hpp), names them in
// TESSELLON_TEST_BOX_DIR and TESSELLON_TEST_BOX_OTHER_DISK (empty without /dev/shm), and becomes PROGRAM (looked up in PATH) as a child subreaper. A process
// below it whose parent ends passes to it instead of to init, whatever session or process group it
// put itself in, so all that PROGRAM's children leave stays below it: the test box finds what a
// test left that way. The mark holds across exec and is not passed to children.
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "box_folder.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: subreaper PROGRAM [ARGS...]\n", stderr);
    return 2;
  }
  const auto folders = make_swept_box_folder();
  if (!folders) return 125;
  ::setenv("TESSELLON_TEST_BOX_DIR", folders->folder.c_str(), 1);
  ::setenv("TESSELLON_TEST_BOX_OTHER_DISK", folders->other_disk.c_str(), 1);
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    std::fprintf(stderr, "subreaper: cannot become a subreaper: %s\n", std::strerror(errno));
    return 125;
  }
  ::execvp(argv[1], argv + 1);
  std::fprintf(stderr, "subreaper: cannot run %s: %s\n", argv[1], std::strerror(errno));
  return 127;
}
