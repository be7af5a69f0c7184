#pragma once
// The application menu as plain data: the whole tree with its ids, labels, accelerators and
// states, and the three sections that change at run time (accounts, "Connection", the
// command-line item). The desktop layer turns these records into real menu objects.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/core/account_types.hpp"
#include "shell/core/maker_links.hpp"
#include "shell/core/settings.hpp"

namespace tessellon::shell {

namespace menu_id {
inline constexpr std::string_view kCheckUpdates = "check-updates";
inline constexpr std::string_view kRestartToUpdate = "restart-to-update";
inline constexpr std::string_view kAuth = "auth";
inline constexpr std::string_view kSignOutAll = "sign-out-all";
inline constexpr std::string_view kSignOutPrefix = "sign-out:";
inline constexpr std::string_view kCliCommand = "cli-command";
inline constexpr std::string_view kConnectPrefix = "connect:";
inline constexpr std::string_view kManageConnections = "manage-connections";
inline constexpr std::string_view kSettings = "settings";
inline constexpr std::string_view kOpenFolder = "open-folder";
inline constexpr std::string_view kSpaceLocal = "space-local";
inline constexpr std::string_view kReload = "reload";
inline constexpr std::string_view kZoomReset = "zoom-reset";
inline constexpr std::string_view kZoomIn = "zoom-in";
inline constexpr std::string_view kZoomOut = "zoom-out";
inline constexpr std::string_view kDocs = "docs";
inline constexpr std::string_view kWhatsNew = "whats-new";
inline constexpr std::string_view kShowLogs = "show-logs";
inline constexpr std::string_view kReportIssue = "report-issue";
}  // namespace menu_id

// One entry of the account section.
struct MenuSpec;
namespace menu_spec {
struct Label {  // a disabled item showing its text
  std::string text;
  friend bool operator==(const Label&, const Label&) = default;
};
struct Item {
  std::string id;
  std::string text;
  friend bool operator==(const Item&, const Item&) = default;
};
struct Submenu {
  std::string text;
  std::vector<MenuSpec> children;
  friend bool operator==(const Submenu&, const Submenu&);
};
struct Separator {
  friend bool operator==(const Separator&, const Separator&) = default;
};
}  // namespace menu_spec

struct MenuSpec {
  std::variant<menu_spec::Label, menu_spec::Item, menu_spec::Submenu, menu_spec::Separator> node;
  friend bool operator==(const MenuSpec&, const MenuSpec&) = default;
};
namespace menu_spec {
bool operator==(const Submenu&, const Submenu&);
}

// The account section for the signed-in organisations, in list order.
std::vector<MenuSpec> account_menu_spec(const std::vector<Organisation>& organisations);

// One row of the "Connection" submenu.
struct ConnectionMenuEntry {
  std::string id;
  std::string label;
  bool checked = false;
  friend bool operator==(const ConnectionMenuEntry&, const ConnectionMenuEntry&) = default;
};

// "This machine" first, then the saved connections in order; the active one is checked
// (This machine when none is active).
std::vector<ConnectionMenuEntry> connection_menu_entries(
    const std::vector<Connection>& connections, const std::optional<std::string>& active_id);

// What the command-line item knows about the `tessellon` command on PATH.
enum class CliCommandState { Unknown, NotInstalled, Installed };

// Framework items whose behaviour (and, without a label here, whose text) the toolkit gives.
enum class PredefinedItem { About, Undo, Redo, Cut, Copy, Paste, SelectAll, Quit };

// One node of the full menu tree.
struct MenuNode;
namespace menu_node {
struct Item {
  std::string id;
  std::string label;
  bool enabled = true;
  std::optional<std::string> accelerator;  // "CmdOrCtrl+" and a key
  friend bool operator==(const Item&, const Item&) = default;
};
struct Check {
  std::string id;
  std::string label;
  bool enabled = true;
  bool checked = false;
  friend bool operator==(const Check&, const Check&) = default;
};
struct Predefined {
  PredefinedItem kind;
  std::optional<std::string> label;
  friend bool operator==(const Predefined&, const Predefined&) = default;
};
struct Submenu {
  std::string label;
  bool enabled = true;
  std::vector<MenuNode> children;
  friend bool operator==(const Submenu&, const Submenu&);
};
struct Separator {
  friend bool operator==(const Separator&, const Separator&) = default;
};
}  // namespace menu_node

struct MenuNode {
  std::variant<menu_node::Item, menu_node::Check, menu_node::Predefined, menu_node::Submenu,
               menu_node::Separator>
      node;
  friend bool operator==(const MenuNode&, const MenuNode&) = default;
};
namespace menu_node {
bool operator==(const Submenu&, const Submenu&);
}

// An account-section entry as menu nodes; labels get the generated id `label_id`.
MenuNode account_menu_node(const MenuSpec& spec, std::string label_id);
// The account section as menu nodes, labels numbered "account-label-0", "-1", ...
std::vector<MenuNode> account_menu_nodes(const std::vector<Organisation>& organisations);
// The "Connection" submenu's children: one check item per row, a separator, "Manage
// Connections…".
std::vector<MenuNode> connection_menu_items(const std::vector<ConnectionMenuEntry>& rows);

inline constexpr std::string_view kInstallCliLabel = "Install \u2018tessellon\u2019 Command\u2026";
inline constexpr std::string_view kUninstallCliLabel =
    "Uninstall \u2018tessellon\u2019 Command\u2026";
// The command-line item for a state: enabled only when the state is known.
menu_node::Item cli_command_item(CliCommandState state);
menu_node::Item restart_item();

// What the whole tree is built from.
struct MenuState {
  std::vector<Organisation> organisations;
  std::vector<ConnectionMenuEntry> connections{{"local", "This machine", true}};
  CliCommandState cli = CliCommandState::Unknown;
  bool restart_item_added = false;
};

// The top-level submenus in order: "Tessellon", "File", "Edit", "View", "Help".
std::vector<menu_node::Submenu> application_menu(const MenuState& state);

}  // namespace tessellon::shell
