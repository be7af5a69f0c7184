#pragma once
// Child processes started with clone and exec, watched through pidfd and waited for through Asio.
// - Every child gets SIGKILL when the app ends, however it ends (also by SIGKILL): its
//   parent-death signal. Children are cloned from one thread that lives as long as the app
//   (child_spawner.hpp), since the kernel sends that signal when the starting thread ends. The
//   caller's task awaits its child's exec without holding a thread (child_start.hpp), so a start
//   that hangs (a working folder on a stalled mount) holds neither another start nor a worker.
//   At most 32 starts are under way at once; more wait their turn, and fail with
//   `starts_stuck()` once none has ended for 3 s.
// - A task dropped while its child starts kills the child at once as dropping its record would,
//   and leaves the start to the reaper, which reaps the child once it has left the start.
// - A bare program name is looked up in the child's PATH (the PATH the command sets, else ours).
// - A child whose handle is dropped before it was reaped gets SIGKILL and is reaped in the
//   background: no zombie is left behind.
// - A child started in a group of its own with `kill_group` owns that group: when its record is
//   dropped, whatever is left of the group gets SIGKILL, also after the child itself exited
//   (a background process it started ends with it). Its exit is noted without reaping it until
//   then, so the group's number cannot pass to another process meanwhile.
// - `end_owned_children` ends, at the app's end, every child a live record still owns.
// - The child starts with a clean signal mask and default dispositions, and only fds 0-2 open.

#include <sys/types.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/asio.hpp"

namespace tessellon::process {

enum class Stdio { Null, Pipe, Inherit };

struct Command {
  std::string program;
  std::vector<std::string> args;  // after argv[0], which is `program`
  std::optional<std::string> cwd;
  // Changes to the inherited environment, in order: a value sets the variable, none removes it.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  Stdio in = Stdio::Null;
  Stdio out = Stdio::Pipe;
  Stdio err = Stdio::Pipe;
  // Start the child in a session (and process group) of its own.
  bool new_session = false;
  // The child owns its process group: kills reach the whole group, and dropping the record
  // ends what is left of it (needs `new_session`).
  bool kill_group = false;
  bool kill_on_drop = true;

  Command& arg(std::string a) {
    args.push_back(std::move(a));
    return *this;
  }
  Command& set_env(std::string name, std::string value) {
    env.emplace_back(std::move(name), std::move(value));
    return *this;
  }
};

// How a child ended: exited with a code, or ended by a signal.
struct ExitStatus {
  std::optional<int> code;
  int signal = 0;

  bool success() const { return code && *code == 0; }
  static ExitStatus exited(int c) { return {c, 0}; }
  static ExitStatus signaled(int s) { return {std::nullopt, s}; }
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};
std::string to_string(const ExitStatus& status);

using Pipe = asio::posix::stream_descriptor;

class Child {
 public:
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }

  std::unique_ptr<Pipe> take_stdin() { return std::move(stdin_); }
  std::unique_ptr<Pipe> take_stdout() { return std::move(stdout_); }
  std::unique_ptr<Pipe> take_stderr() { return std::move(stderr_); }

  // Waits for the exit and reaps the child. Cancelling the wait leaves the child as it is.
  Task<std::expected<ExitStatus, error_code>> wait();
  // Reaps the child if it has exited; none while it runs.
  std::expected<std::optional<ExitStatus>, error_code> try_wait();
  // The exit status, once the child was reaped.
  const std::optional<ExitStatus>& status() const { return status_; }
  // SIGKILL to the child unless it has exited, and to its whole group when it owns one.
  error_code kill();

 private:
  friend Task<std::expected<Child, error_code>> spawn(Executor ex, Command command);
  Child() = default;
  void release();

  pid_t pid_ = -1;
  bool kill_group_ = false;
  bool kill_on_drop_ = true;
  bool reaped_ = false;
  std::unique_ptr<asio::posix::stream_descriptor> pidfd_;
  std::optional<ExitStatus> status_;
  std::unique_ptr<Pipe> stdin_;
  std::unique_ptr<Pipe> stdout_;
  std::unique_ptr<Pipe> stderr_;
};

// The error of a start that could not begin because earlier starts hang (none ended for 3 s
// while 32 were under way), and the folder the oldest start still under way waits on: its
// working folder, else its program's (empty when none is under way any more).
const boost::system::error_category& start_category();
error_code starts_stuck();
std::string stuck_start_folder();

// Starts the child; its pipes and pidfd are bound to `ex`; fails with `starts_stuck()` when
// earlier starts hang.
Task<std::expected<Child, error_code>> spawn(Executor ex, Command command);

// Where a bare program name is found in `path` (a PATH value); a name with a slash is kept.
std::expected<std::string, error_code> find_program(std::string_view program,
                                                    std::optional<std::string_view> path);

// SIGKILL to every child a live record or an unfinished start still owns (to its group when it
// owns one). For the app's
// end, once the runtime has stopped: a task that did not run to its end keeps its record, and
// Asio never destroys such a task.
void end_owned_children();

// SIGPIPE would end the process when a child closes its end of a pipe we write to; the app
// handles EPIPE instead. Call once at start.
void ignore_sigpipe();

}  // namespace tessellon::process
