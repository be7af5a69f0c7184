/*
 * Applies the shell's current accounts, connections, tool status and restart item to the menu bar.
 * A change is a function over the menu handles; change_menu drops it when there is no menu and
 * otherwise spawns a task that runs it on the main thread and logs a failure as a warning. The
 * account and connection changes hold the shell weakly and read its state only when they run. The
 * command-line item differs: its state is worked out in the task first, and the finished item is
 * carried to the main thread.
 */
#include "shell/menu/menu_sections.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include "cli/cli_error.hpp"
#include "cli/verbs.hpp"
#include "runtime/main_thread.hpp"
#include "runtime/task.hpp"
#include "shell/accounts/menu_peer.hpp"
#include "shell/boot/tool_locator.hpp"
#include "shell/menu/menu_handles.hpp"
#include "shell/menu/menu_model.hpp"
#include "shell/navigation/connections_peer.hpp"
#include "util/log_targets.hpp"
#include "util/logging.hpp"

namespace tessellon::shell {
namespace {

using MenuChange = std::function<std::expected<void, std::string>(MenuHandles&)>;

// The parameters are taken by value so that the coroutine frame owns them. `apply` refers to them,
// which holds because the frame stays alive, suspended, until on_main has finished.
Task<void> change_menu_impl(std::shared_ptr<MenuHandles> handles, MenuChange change,
                            std::string failure) {
  std::expected<void, std::string> done;
  auto apply = [&handles, &change] { return change(*handles); };
  // An exception thrown on the way is turned into an error text, so a thrown failure and a
  // returned one end in the same warning and neither leaves the detached task.
  try {
    done = co_await on_main(std::move(apply));
  } catch (const std::exception& e) {
    done = std::unexpected(std::string(e.what()));
  }
  if (!done) logs::menu()->warn("{}: {}", failure, done.error());
}

// Hands `change` to the main thread when the menu exists; a failure is logged as "{failure}: {}".
void change_menu(const ShellRef& shell, MenuChange change, std::string failure) {
  const auto* handles = shell->menu_handles.get();
  if (handles == nullptr) return;
  spawn_detached(shell->app.executor,
                 change_menu_impl(*handles, std::move(change), std::move(failure)));
}

}  // namespace

void show_account_section(const ShellRef& shell) {
  change_menu(
      shell,
      [weak = std::weak_ptr<Shell>(shell)](MenuHandles& menu) -> std::expected<void, std::string> {
        // A queued change does not keep the shell alive. When the shell is gone by then, there is
        // nothing to show and the change counts as done, without a warning.
        const ShellRef live = weak.lock();
        if (!live) return {};
        // The list is copied within this one statement, so the temporary from lock_shell_state is
        // gone before the menu is rebuilt.
        const std::vector<Organisation> organisations = lock_shell_state(*live)->organisations;
        return menu.replace_account_section(account_menu_nodes(organisations));
      },
      "could not update the account menu");
}

void refresh_connection_menu(const ShellRef& shell) {
  change_menu(
      shell,
      [weak = std::weak_ptr<Shell>(shell)](MenuHandles& menu) -> std::expected<void, std::string> {
        const ShellRef live = weak.lock();
        if (!live) return {};
        const std::vector<Connection> saved = settings_snapshot(*live).connections;
        const auto rows = connection_menu_entries(saved, active_connection_id(*live));
        return menu.replace_connection_items(connection_menu_items(rows));
      },
      "could not update the connection menu");
}

Task<void> refresh_cli_menu_item(ShellRef shell) {
  CliCommandState state = CliCommandState::Unknown;
  // With an override from the environment the tool is not asked; the state stays Unknown and the
  // item comes out disabled.
  if (!tool_from_env_override()) {
    if (auto tool = cli_tool(*shell)) {
      auto status = co_await cli::self_status(std::move(*tool));
      if (status) {
        state = cli::managed_on_path(*status) ? CliCommandState::Installed
                                              : CliCommandState::NotInstalled;
      } else {
        logs::menu()->warn("self status: {}", cli::cli_error_text(status.error()));
      }
    }
  }
  // Looked up after the status query, so a menu created while the tool was answering is still
  // updated.
  const auto* handles = shell->menu_handles.get();
  if (handles == nullptr) co_return;
  MenuChange change =
      [item = cli_command_item(state)](MenuHandles& menu) -> std::expected<void, std::string> {
    menu.set_cli_command_item(item);
    return {};
  };
  std::string failure = "could not update the command-line item";
  co_await change_menu_impl(*handles, std::move(change), std::move(failure));
}

void spawn_cli_menu_refresh(const ShellRef& shell) {
  ShellRef owner = shell;
  spawn_detached(shell->app.executor, refresh_cli_menu_item(std::move(owner)));
}

void add_restart_item(const ShellRef& shell) {
  const auto* handles = shell->menu_handles.get();
  // The null test comes first, so a call made before the menu exists leaves the flag alone and a
  // later call can still add the item. exchange sets the flag and returns its old value in one
  // step: of two racing calls the first gets false and goes on, the second gets true and returns.
  if (handles == nullptr || (*handles)->restart_item_added.exchange(true)) return;
  change_menu(
      shell, [](MenuHandles& menu) { return menu.insert_restart_item(); },
      "could not add Restart to Update");
}

}  // namespace tessellon::shell
