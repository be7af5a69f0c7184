// The workbench page and the saved connections: the list told to the page, and the connection
// links it sends.

#include <map>

#include "shell/connections/connection_list.hpp"
#include "shell/connections/page_events.hpp"
#include "shell/connections/saved_connections.hpp"
#include "shell/navigation/connections_peer.hpp"
#include "shell/navigation/main_window.hpp"
#include "shell/navigation/navigation.hpp"
#include "shell/navigation/navigation_host.hpp"
#include "shell/navigation/navigation_rules.hpp"
#include "util/log_targets.hpp"
#include "util/logging.hpp"
#include "util/text.hpp"

namespace tessellon::shell {
namespace {

namespace al = app_link;

// Only This machine's workbench page, in its current load, may change the saved connections.
bool sent_by_this_machine(Shell& shell, LinkSender sender, const std::string& key) {
  if (sender == LinkSender::LocalPage) {
    // The page kind and the key are compared under one read lock, so both belong to the same state
    // of the navigation. A page that was since reloaded under another key no longer matches.
    auto nav = shell.nav.read();
    const auto* current = std::get_if<std::string>(&nav->page_key);
    if (nav->main_page == PageKind::LocalWorkbench && current != nullptr && *current == key) {
      return true;
    }
  }
  logs::shell_connections()->warn(
      "ignored a change to the connections that This machine's page did not send");
  return false;
}

// The route of This machine's workbench for the current organisation, with `suffix` after it.
std::string local_workbench_route(Shell& shell, std::string_view suffix) {
  // The path is copied out and the lock ends with this statement. Without a path there is no
  // organisation, and workbench_path gets none.
  std::optional<std::string> path = lock_shell_state(shell)->local_workbench_path;
  // Trailing slashes are stripped below, so exactly one slash stands between the base and the
  // suffix.
  std::string base = workbench_path(path ? organisation_from_path(*path) : std::nullopt);
  while (base.ends_with('/')) base.pop_back();
  return base + "/" + std::string(suffix);
}

}  // namespace

// Gathers copies of the navigation, settings and status state, each under its own short lock, then
// builds one script and runs it in the window. It returns quietly when a page other than a
// workbench is showing or the window is absent, so callers may call it after a change without
// checking first.
void tell_page_connections(const ShellRef& shell) {
  PageKind kind = PageKind::None;
  std::optional<std::string> key;
  std::optional<std::string> origin;
  {
    // Copies what is needed and lets the lock go at the end of the block, before the other state
    // is read and the script runs.
    auto nav = shell->nav.read();
    kind = nav->main_page;
    if (const auto* current = std::get_if<std::string>(&nav->page_key)) key = *current;
    origin = nav->local_origin;
  }
  if (kind != PageKind::LocalWorkbench && kind != PageKind::DistantWorkbench) return;
  WindowHost* host = window_host(*shell);
  if (host == nullptr || !host->has_window("main")) return;

  const std::vector<Connection> saved = settings_snapshot(*shell).connections;
  const std::string active = active_entry_id(saved, active_connection_id(*shell));
  const std::map<std::string, ConnectionStatus> statuses =
      lock_shell_state(*shell)->connection_statuses;
  const auto entries = connection_entries(saved, statuses);

  std::optional<std::string> script;
  // The key decides how much the page learns. This machine's page gets the full, editable list, in
  // a script that checks the origin first, because the window may have moved to another page
  // before the script runs. A distant page, or a local one with no key or origin yet, gets the
  // list without key, targets and check states.
  if (kind == PageKind::LocalWorkbench && key && origin) {
    script = origin_guarded_event_script(kConnectionsEvent,
                                         connections_detail(entries, active, key), *origin);
  } else {
    script = dom_event_script(kConnectionsEvent, connections_detail(entries, active, std::nullopt));
  }
  // No script comes back when the stored origin can't be written as scheme and host; the page is
  // then told nothing.
  if (!script) return;
  if (auto ran = host->evaluate_script("main", std::move(*script)); !ran) {
    logs::shell_connections()->warn("could not tell the page its connections: {}", ran.error());
  }
}

Task<void> open_connection_settings(ShellRef shell, MainAsk ask) {
  // Before the boot has reached Ready the request is dropped, not queued; the user has to ask
  // again.
  if (lock_shell_state(*shell)->boot_phase != BootPhase::Ready) {
    logs::shell_connections()->info("not opening the connection settings: the app is still starting");
    co_return;
  }
  std::optional<std::string> route = local_workbench_route(*shell, "settings/connections");
  bring_main_forward(*shell);
  co_await load_workbench(shell, std::move(route), ask);
}

// Sorts links by how much they may do. Listing, opening the settings and connecting are open to
// both workbench pages. Adding, checking and removing also need the key of This machine's current
// page, so a distant page can't change the list even if it sends the same link. Kinds of link not
// named here fall through without effect.
Task<void> handle_connection_link_impl(ShellRef shell, AppLink link, LinkSender sender,
                                       MainAsk ask) {
  if (sender != LinkSender::LocalPage && sender != LinkSender::DistantPage) {
    logs::shell_connections()->warn("ignored a connection link from outside the workbench");
    co_return;
  }
  if (std::holds_alternative<al::Connections>(link)) {
    tell_page_connections(shell);
  } else if (std::holds_alternative<al::ConnectionsManage>(link)) {
    co_await open_connection_settings(shell, ask);
  } else if (auto* connect = std::get_if<al::Connect>(&link)) {
    // `link` belongs to this coroutine, so the id can be moved out of it; the same holds for the
    // check and remove branches.
    std::string id = std::move(connect->to);
    co_await connect_to(shell, std::move(id), ask);
  } else if (auto* add = std::get_if<al::ConnectionAdd>(&link)) {
    if (sent_by_this_machine(*shell, sender, add->key)) {
      // Not awaited: add_connection is a plain function that has answered the page by the time it
      // returns, and leaves the check running as its own task.
      add_connection(shell, add->request, add->label, add->target);
    }
  } else if (auto* check = std::get_if<al::ConnectionCheck>(&link)) {
    if (sent_by_this_machine(*shell, sender, check->key)) {
      std::string id = std::move(check->id);
      co_await check_connection(shell, std::move(id));
    }
  } else if (auto* remove = std::get_if<al::ConnectionRemove>(&link)) {
    if (sent_by_this_machine(*shell, sender, remove->key)) {
      std::string id = std::move(remove->id);
      co_await remove_connection(shell, std::move(id));
    }
  }
}

}  // namespace tessellon::shell
