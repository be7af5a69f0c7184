#pragma once
// A child's start: cloned on the spawner thread, then awaited through its report pipe until the
// child runs its program or fails, so no thread waits on what the child does meanwhile (its
// working folder, its exec: either can hang on a stalled mount). At most 32 starts are under way
// at once, each holding a stack and a process. More wait their turn while those go on ending;
// once none has ended for 3 s (they hang), a start waiting for its turn fails (`kStartsStuck`).
// A start whose task goes away first (cancelled, or its frame destroyed) has its child killed at
// once when dropping kills (with its group when it owns one), and is handed to the reaper: what
// the child reads lives on, and its place stays taken, until the child has left it; the child is
// then reaped.

#include <sys/types.h>

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "runtime/asio.hpp"
#include "runtime/child_process.hpp"
#include "util/unique_fd.hpp"

namespace tessellon::process {

// What the child is started with, owned by the start until it is over.
struct StartImage {
  std::string path;               // resolved
  std::vector<std::string> argv;  // from argv[0] on
  std::vector<std::string> env;   // NAME=value
  std::optional<std::string> cwd;
  std::array<util::UniqueFd, 3> child_ends;  // closed once the child is cloned
  std::array<Stdio, 3> modes{Stdio::Null, Stdio::Null, Stdio::Null};
  bool new_session = false;
  bool kill_group = false;  // owns its group (in a session of its own)
  bool kill_on_drop = true;
};

// What `start_child` fails with when it could not get a place because the starts under way
// hang: not an errno.
inline constexpr int kStartsStuck = -1;

// The child's pid once it runs its program, the errno of what failed, or `kStartsStuck`. Cancelling it throws,
// and hands the start to the reaper.
Task<std::expected<pid_t, int>> start_child(Executor ex, StartImage image);

}  // namespace tessellon::process
