// Accounts, folders and connections as far as the shell core needs them now. The tasks here give
// the least answers their contracts allow; the features that own them replace these bodies.

#include "shell/account_services.hpp"

#include <cstdlib>

namespace tessellon::shell {

Task<void> run_sign_in(ShellRef shell, std::optional<std::string> organisation, LoginScreen screen,
                       SignInVia via) {
  (void)via;
  lock_shell_state(*shell)->last_sign_in_request = SignInRequest{std::move(organisation), screen};
  co_return;
}

Task<void> run_sign_out(ShellRef, std::optional<std::string>, bool, SignOutVia) {
  co_return;
}

Task<void> run_sign_out_all(ShellRef, SignOutVia) {
  co_return;
}

Task<void> recheck_pending_sign_in(ShellRef) {
  co_return;
}

Task<void> choose_folder(ShellRef) {
  co_return;
}

Task<void> add_folder(ShellRef, std::string) {
  co_return;
}

std::string folder_display_name(std::string_view folder) {
  std::string_view trimmed = folder;
  while (trimmed.size() > 1 && trimmed.ends_with('/')) trimmed.remove_suffix(1);
  const auto slash = trimmed.rfind('/');
  const std::string_view last =
      slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::string(folder);
  return std::string(last);
}

void show_open_folder_page(const ShellRef&, OpenFolderState, std::string,
                           std::optional<std::string>) {}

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
