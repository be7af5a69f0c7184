#pragma once
// What a new child does between clone and exec. It shares the parent's memory, with a stack of
// its own, while the parent goes on: it only makes system calls, directly, and reads its plan.

#include <sys/types.h>

#include <array>

#include "runtime/child_process.hpp"

namespace tessellon::process {

// A step the child runs just before it changes to its working folder; tests stop starts there
// (child_start_seam.hpp). It must keep to raw system calls too.
struct ChildStep {
  void (*run)(void* arg) = nullptr;
  void* arg = nullptr;
};

// Everything the child reads; it must stay as it is until the child has exec'd or ended.
struct ChildPlan {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* cwd = nullptr;
  std::array<int, 3> pipe_fds{-1, -1, -1};  // the child's end for 0, 1, 2, or -1
  std::array<Stdio, 3> modes{Stdio::Null, Stdio::Null, Stdio::Null};
  bool new_session = false;
  pid_t parent = 0;
  // Close-on-exec: 4 bytes of errno on it say what failed; its end says the start is over.
  int report_fd = -1;
  ChildStep before_chdir;
};

// The clone entry: `arg` is a ChildPlan. Ends in exec, or writes the errno to the report and exits.
int child_main(void* arg);

}  // namespace tessellon::process
