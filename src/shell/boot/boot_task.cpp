// The boot task: the login shell's PATH first, then the boot sequence.

#include "cli/login_path.hpp"
#include "shell/navigation/boot_peer.hpp"

namespace tessellon::shell {

// Does nothing when a handle is already stored, so a second call keeps the first probe. The shell
// is a coroutine parameter because a lambda capture would die with the temporary closure.
void start_login_path_probe(const ShellRef& shell) {
  if (shell->path_probe.get() != nullptr) return;
  shell->path_probe.set(spawn(shell->app.executor, [](ShellRef shell) -> Task<void> {
    if (auto path = co_await cli::probe_login_path_from_env()) {
      *shell->path_env.write() = std::move(*path);
    }
  }(shell)));
}

JoinHandle spawn_boot_task(ShellRef shell) {
  start_login_path_probe(shell);
  JoinHandle probe = *shell->path_probe.get();
  const Executor ex = shell->app.executor;
  return spawn(ex, [](ShellRef shell, JoinHandle probe) -> Task<void> {
    // The join comes first, so path_env is settled before boot starts, whether or not the probe
    // found a path.
    co_await probe.join();
    co_await run_boot(shell);
  }(std::move(shell), std::move(probe)));
}

}  // namespace tessellon::shell
