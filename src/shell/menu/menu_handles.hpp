#pragma once
// The parts of the real menu bar that change while the app runs, as the shell reaches them. The
// desktop layer implements this over its menu objects and puts it in `Shell::menu_handles`; the
// shell decides what the sections hold and hands these calls to the main thread.

#include <atomic>
#include <expected>
#include <string>
#include <vector>

#include "shell/menu/menu_model.hpp"

namespace tessellon::shell {

struct MenuHandles {
  virtual ~MenuHandles() = default;

  // Main thread only. Each replaces a section whole: the old items go, the new ones are built
  // from the nodes. A failure leaves the section as far as it got.

  // The account section of the "Tessellon" submenu, placed before the separator that precedes
  // the command-line item.
  virtual std::expected<void, std::string> replace_account_section(
      const std::vector<MenuNode>& nodes) = 0;
  // The children of the "Connection" submenu.
  virtual std::expected<void, std::string> replace_connection_items(
      const std::vector<MenuNode>& nodes) = 0;
  // The command-line item's label and enabled state.
  virtual void set_cli_command_item(const menu_node::Item& item) = 0;
  // Places "Restart to Update" right after "Check for Updates…".
  virtual std::expected<void, std::string> insert_restart_item() = 0;

  // "Restart to Update" has been placed (or is being placed); it is placed once.
  std::atomic<bool> restart_item_added{false};
};

}  // namespace tessellon::shell
