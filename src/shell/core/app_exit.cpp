/*
 * Passes an exit or restart request to the hook set on the shell; with no hook set, the request is
 * only logged and the process goes on running.
 */
#include "shell/core/app_exit.hpp"

#include "util/logging.hpp"

namespace tessellon::shell {

void request_app_exit(Shell& shell, int code) {
  if (shell.app.request_exit) {
    shell.app.request_exit(code);
    return;
  }
  logging::get("tessellon_desktop_lib::shell")->info("exit with code {} asked for", code);
}

void request_app_restart(Shell& shell, const std::filesystem::path& program) {
  if (shell.app.request_restart) {
    shell.app.request_restart(program);
    return;
  }
  logging::get("tessellon_desktop_lib::shell")->info("restart into {} asked for", program.string());
}

}  // namespace tessellon::shell
