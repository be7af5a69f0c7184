#pragma once
// The application's menu bar as GTK menu objects, built from the shell's menu tree. Items carry
// their menu id; activating one reports that id. The account section, the "Connection" submenu,
// the command-line item and "Restart to Update" change later through `shell::MenuHandles`.
// Main thread only.

#include <gtk/gtk.h>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/menu/menu_handles.hpp"
#include "shell/menu/menu_model.hpp"

namespace tessellon::platform {

struct MenuBarActions {
  // An item with an id was activated.
  std::function<void(std::string_view id)> activate;
  // The predefined Quit item.
  std::function<void()> quit;
  // The predefined edit items, with WebKit's editing command ("Cut", "Copy", "SelectAll", ...).
  std::function<void(const char* command)> edit;
  // For the About window.
  std::string version;
};

// A "CmdOrCtrl+" accelerator as a GTK key and modifiers; a zero key when it does not read.
struct Accelerator {
  guint key = 0;
  GdkModifierType mods = GdkModifierType(0);
};
Accelerator parse_accelerator(std::string_view accelerator);

// The menu id an item was built with, or null.
const char* menu_item_id(GtkWidget* item);

class MenuBar final : public shell::MenuHandles {
 public:
  static std::shared_ptr<MenuBar> create(const shell::MenuState& state, MenuBarActions actions);
  ~MenuBar() override;
  MenuBar(const MenuBar&) = delete;
  MenuBar& operator=(const MenuBar&) = delete;

  // The menu bar, to be packed into `main`, and the accelerators to add to that window.
  GtkWidget* widget() const { return bar_; }
  GtkAccelGroup* accel_group() const { return accel_; }
  // The "Tessellon" submenu and the "Connection" submenu.
  GtkWidget* app_menu() const { return app_menu_; }
  GtkWidget* connection_menu() const { return connection_menu_; }

  std::expected<void, std::string> replace_account_section(
      const std::vector<shell::MenuNode>& nodes) override;
  std::expected<void, std::string> replace_connection_items(
      const std::vector<shell::MenuNode>& nodes) override;
  void set_cli_command_item(const shell::menu_node::Item& item) override;
  std::expected<void, std::string> insert_restart_item() override;

 private:
  explicit MenuBar(MenuBarActions actions);
  GtkWidget* build(const shell::MenuNode& node);
  GtkWidget* build_menu(const std::vector<shell::MenuNode>& nodes);
  void connect_id(GtkWidget* item, const std::string& id);
  GtkWidget* keep(GtkWidget* widget);  // a reference of our own, dropped at the end
  // Takes a changing section's `items` out of `menu` and drops our references.
  static void drop_items(GtkWidget* menu, std::vector<GtkWidget*>& items);
  // Builds `nodes` into `menu` from `position` on (-1: at the end), kept in `items`.
  void add_items(GtkWidget* menu, std::vector<GtkWidget*>& items,
                 const std::vector<shell::MenuNode>& nodes, gint position);

  MenuBarActions actions_;
  GtkAccelGroup* accel_ = nullptr;
  GtkWidget* bar_ = nullptr;
  GtkWidget* app_menu_ = nullptr;
  GtkWidget* connection_menu_ = nullptr;
  GtkWidget* cli_item_ = nullptr;
  GtkWidget* restart_item_ = nullptr;
  bool building_ = true;
  std::map<std::string, GtkWidget*, std::less<>> by_id_;  // the items with ids, while building
  std::vector<GtkWidget*> kept_;
  // The items of the two changing sections, each holding a reference of ours.
  std::vector<GtkWidget*> connection_items_;
  std::vector<GtkWidget*> account_items_;
};

}  // namespace tessellon::platform
