// Connections as far as the shell core needs them now. The tasks here give the least answers
// their contracts allow; the feature that owns them replaces these bodies. Sign-in, sign-out and
// folders live in sign_in.cpp, sign_out.cpp and project_folders.cpp.

#include "shell/account_services.hpp"

#include <cstdlib>

namespace tessellon::shell {

Task<void> connect_to(ShellRef, std::string) {
  co_return;
}

Task<void> retry_last_connection(ShellRef) {
  co_return;
}

Task<void> open_connection_settings(ShellRef) {
  co_return;
}

Task<void> show_distant_workbench(ShellRef, std::optional<std::string>) {
  co_return;
}

Task<void> check_connection(ShellRef, std::string) {
  co_return;
}

void tell_page_connections(const ShellRef&) {}

std::uint8_t main_page_kind(Shell& shell) {
  auto nav = shell.nav.read();
  if (std::holds_alternative<NotWorkbenchPage>(nav->page_key)) {
    return static_cast<std::uint8_t>(PageKind::None);
  }
  return static_cast<std::uint8_t>(nav->main_page);
}

std::optional<std::string> active_connection_id(Shell& shell) {
  auto model = lock_shell_state(shell);
  if (model->remote_connection) return model->remote_connection->connection_id;
  return model->connecting_id;
}

std::string ssh_program() {
  const char* value = std::getenv("TESSELLON_DESKTOP_SSH");
  if (value != nullptr && *value != '\0') return value;
  return "ssh";
}

cli::CliTool ssh_route(std::string program, std::string target) {
  cli::CliTool tool;
  tool.program = std::move(program);
  tool.ssh_target = std::move(target);
  return tool;
}

}  // namespace tessellon::shell
