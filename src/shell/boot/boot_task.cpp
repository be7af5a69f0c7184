// The boot task: the login shell's PATH first, then the boot sequence.

#include "cli/login_path.hpp"
#include "shell/navigation/boot_peer.hpp"

namespace tessellon::shell {

JoinHandle spawn_boot_task(ShellRef shell) {
  const Executor ex = shell->app.executor;
  return spawn(ex, [](ShellRef shell) -> Task<void> {
    if (auto path = co_await cli::probe_login_path_from_env()) {
      *shell->path_env.write() = std::move(*path);
    }
    co_await run_boot(shell);
  }(std::move(shell)));
}

}  // namespace tessellon::shell
