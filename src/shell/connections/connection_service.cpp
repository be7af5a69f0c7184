// Small services of the connections that other rooms read: the kind of page `main` shows, the
// active connection, and publishing the list. Connecting lives in connect_flow.cpp, checking in
// connection_check.cpp, the saved list and its links in saved_connections.cpp and
// page_connections.cpp.

#include "shell/accounts/menu_peer.hpp"
#include "shell/navigation/connections_peer.hpp"

namespace tessellon::shell {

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

void publish_connections(const ShellRef& shell) {
  refresh_connection_menu(shell);
  tell_page_connections(shell);
}

}  // namespace tessellon::shell
