// Connections to other machines as far as this build has them: the tasks give the least answers
// their contracts allow and report no success; the pure helpers are complete. Connecting itself
// lives in connect_flow.cpp.

#include "shell/accounts/menu_peer.hpp"
#include "shell/navigation/connections_peer.hpp"
#include "util/logging.hpp"

namespace tessellon::shell {


Task<void> open_connection_settings(ShellRef) {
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

void publish_connections(const ShellRef& shell) {
  refresh_connection_menu(shell);
  tell_page_connections(shell);
}

Task<void> handle_connection_link_impl(ShellRef shell, AppLink link, LinkSender sender) {
  auto log = logging::get("tessellon_desktop_lib::shell::connections");
  if (sender != LinkSender::LocalPage && sender != LinkSender::DistantPage) {
    log->warn("ignored a connection link from outside the workbench");
    co_return;
  }
  const std::string* key = nullptr;
  if (const auto* add = std::get_if<app_link::ConnectionAdd>(&link)) key = &add->key;
  if (const auto* remove = std::get_if<app_link::ConnectionRemove>(&link)) key = &remove->key;
  if (const auto* check = std::get_if<app_link::ConnectionCheck>(&link)) key = &check->key;
  if (key != nullptr) {
    auto nav = shell->nav.read();
    const auto* current = std::get_if<std::string>(&nav->page_key);
    if (nav->main_page != PageKind::LocalWorkbench || current == nullptr || *current != *key) {
      log->warn("ignored a change to the connections that This machine's page did not send");
      co_return;
    }
  }
  // The connection code carries the link out once it is part of the build.
  log->info("saved connections are not handled in this build yet; {} does nothing", describe(link));
}

}  // namespace tessellon::shell
