/*
 * Edits the saved connections and keeps the in-memory check state in step with them. Settings and
 * check state sit behind separate locks; saving, publishing and telling the page happen after
 * those locks are released. A running check is known by a claim, its id mapped to a generation
 * number, and may store a status only while that claim stands. Dropping a claim and then bumping
 * `check_claims` is how a check learns that it has to end.
 */
#include "shell/connections/saved_connections.hpp"

#include <algorithm>

#include "shell/connections/connection_list.hpp"
#include "shell/connections/page_events.hpp"
#include "shell/navigation/connections_peer.hpp"
#include "shell/navigation/navigation_host.hpp"
#include "shell/notice/settings_save_report.hpp"
#include "util/log_targets.hpp"
#include "util/logging.hpp"

namespace tessellon::shell {
namespace {

// Answers the add request in This machine's workbench page, when that page can be reached.
void answer_page(Shell& shell, const nlohmann::json& detail) {
  const std::optional<std::string> origin = shell.nav.read()->local_origin;
  WindowHost* host = window_host(shell);
  if (!origin || host == nullptr || !host->has_window("main")) return;
  auto script = origin_guarded_event_script(kConnectionAddedEvent, detail, *origin);
  if (!script) return;
  if (auto ran = host->evaluate_script("main", std::move(*script)); !ran) {
    logs::shell_connections()->warn("could not answer the page's new connection: {}", ran.error());
  }
}

}  // namespace

// The task gets a ShellRef of its own, because it may outlive the caller's reference.
void start_connection_check(const ShellRef& shell, std::string id) {
  ShellRef owner = shell;
  spawn_detached(shell->app.executor, check_connection(std::move(owner), std::move(id)));
}

void add_connection(const ShellRef& shell, const std::string& request, const std::string& label,
                    const std::string& target) {
  // A placeholder: both branches below replace it with the new id or the reason for refusal.
  std::expected<std::string, std::string> outcome = std::unexpected(std::string());
  std::optional<SettingsSnapshot> snapshot;
  {
    // One lock spans the check of the count, the choice of the id and the insertion, so no other
    // change to the list can slip in between and make the count or id stale.
    auto live = shell->settings.lock();
    auto valid = validate_new_connection(label, target, live->connections.size());
    if (!valid) {
      outcome = std::unexpected(std::move(valid.error()));
    } else {
      std::string id = connection_id_for(valid->label, live->connections);
      live->connections.push_back(
          {id, std::move(valid->label), std::move(valid->target), std::nullopt, std::nullopt});
      // Taken under the lock so that it matches this very change; the save itself runs later,
      // without the lock.
      snapshot = shell->settings_file->snapshot(*live);
      outcome = std::move(id);
    }
  }
  if (outcome) {
    // A failed save is reported but not undone: the connection stays in the list and the page
    // still gets its id.
    report_settings_save(*shell, shell->settings_file->save(*snapshot));
    // The new id may be one that a removed connection had, so status and claim left under it are
    // cleared before the list is published.
    forget_connection_status(*shell, *outcome);
    publish_connections(shell);
  }
  answer_page(*shell, outcome ? connection_added_detail(request, *outcome, true)
                              : connection_added_detail(request, outcome.error(), false));
  if (outcome) start_connection_check(shell, *outcome);
}

Task<void> detail::remove_connection(ShellRef shell, std::string id) {
  // Switching away comes first and is awaited, so the entry is still in the settings while it is
  // being left.
  if (active_connection_id(*shell) == id) {
    std::string local(kThisMachineId);
    co_await connect_to(shell, std::move(local));
  }
  auto saved = change_settings(*shell, [&](Settings& settings) {
    std::erase_if(settings.connections, [&](const Connection& c) { return c.id == id; });
    // Otherwise the settings would go on naming a connection that is no longer in the list.
    if (settings.last_connection == id) settings.last_connection.reset();
  });
  report_settings_save(*shell, saved);
  forget_connection_status(*shell, id);
  publish_connections(shell);
}

void forget_connection_status(Shell& shell, const std::string& id) {
  bool claimed = false;
  {
    auto model = lock_shell_state(shell);
    model->connection_statuses.erase(id);
    // Tells whether a check was running; without one there is nobody to wake.
    claimed = model->running_checks.erase(id) > 0;
  }
  // The check that held the claim ends at once, its ssh with it.
  if (claimed) shell.check_claims.send_modify([](std::uint64_t& n) { ++n; });
}

void end_connection_checks(Shell& shell) {
  // Closed first: a check that claims after the claims are cleared below finds them closed.
  shell.check_slots.close();
  bool claimed = false;
  {
    auto model = lock_shell_state(shell);
    // Has to be read before the clear, which would make the answer false every time.
    claimed = !model->running_checks.empty();
    model->running_checks.clear();
  }
  if (claimed) shell.check_claims.send_modify([](std::uint64_t& n) { ++n; });
}

// The generation tells an old check from a newer one for the same id. If check 7 was forgotten and
// check 8 now holds the claim, a late status from 7 returns false and changes nothing.
bool set_connection_status(const ShellRef& shell, const std::string& id, std::uint64_t generation,
                           ConnectionStatus status) {
  {
    auto model = lock_shell_state(*shell);
    const auto running = model->running_checks.find(id);
    if (running == model->running_checks.end() || running->second != generation) return false;
    // Checking keeps the claim for the result to come. Any other state ends it, so a second result
    // from the same generation is dropped.
    if (status.state != ConnectionStatus::State::Checking) model->running_checks.erase(running);
    model->connection_statuses[id] = std::move(status);
  }
  // Done after the block above, since tell_page_connections takes the shell state lock itself.
  if (main_page_kind(*shell) == static_cast<std::uint8_t>(PageKind::LocalWorkbench)) {
    tell_page_connections(shell);
  }
  return true;
}

}  // namespace tessellon::shell
