// The least answers of the neighbouring features; see navigation_peers.hpp.

#include "shell/navigation_peers.hpp"

#include "shell/account_refresh.hpp"
#include "shell/navigation_host.hpp"
#include "shell/notice.hpp"
#include "util/logging.hpp"

namespace tessellon::shell {

// Gives null when there are no pages or they are not a WindowHost, so callers must check.
WindowHost* window_host(Shell& shell) {
  return dynamic_cast<WindowHost*>(shell.app.pages.get());
}

void show_plain_notice(const ShellRef& shell, std::string title) {
  show_app_notice(shell, new_notice(std::move(title)));
}

void show_app_notice(const ShellRef& shell, Notice notice) {
  if (auto* desk = shell->notice_desk.get()) {
    (*desk)->show_notice(shell, std::move(notice));
    return;
  }
  // No windows yet (or none at all, as in tests): the notice waits as the current one.
  logging::get("tessellon_desktop_lib::shell::notice")->info("notice: {}", notice.title);
  // The new generation tells a dismiss timer started for an earlier notice that its notice has
  // been replaced.
  auto model = lock_shell_state(*shell);
  model->current_notice = std::move(notice);
  ++model->notice_generation;
}

Task<void> refresh_account(ShellRef shell, bool force) {
  co_await refresh_account_now(std::move(shell), force);
}

void refresh_account_task(const ShellRef& shell) {
  // The task takes its own reference, as it can run on after the caller's is gone.
  ShellRef owner = shell;
  spawn_detached(shell->app.executor, refresh_account(std::move(owner), false));
}

Task<void> handle_connection_link_impl(ShellRef shell, AppLink link, LinkSender sender) {
  auto log = logging::get("tessellon_desktop_lib::shell::connections");
  if (sender != LinkSender::LocalPage && sender != LinkSender::DistantPage) {
    log->warn("ignored a connection link from outside the workbench");
    co_return;
  }
  // Points into link, which the coroutine holds by value, so it stays valid here. It stays null
  // for a link without a key, which then skips the page check.
  const std::string* key = nullptr;
  if (const auto* add = std::get_if<app_link::ConnectionAdd>(&link)) key = &add->key;
  if (const auto* remove = std::get_if<app_link::ConnectionRemove>(&link)) key = &remove->key;
  if (const auto* check = std::get_if<app_link::ConnectionCheck>(&link)) key = &check->key;
  if (key != nullptr) {
    auto nav = shell->nav.read();
    const auto* current = std::get_if<std::string>(&nav->page_key);
    // A change needs the local workbench as the main page and the key of its present load; a page
    // key of another type counts as no match.
    if (nav->main_page != PageKind::LocalWorkbench || current == nullptr || *current != *key) {
      log->warn("ignored a change to the connections that This machine's page did not send");
      co_return;
    }
  }
  // The connection code carries the link out once it is part of the build.
  log->info("the connections are not part of this build; {} does nothing", describe(link));
}

void bring_main_forward(Shell& shell) {
  // Without a window host this does nothing.
  if (WindowHost* host = window_host(shell)) host->present("main");
}

}  // namespace tessellon::shell
