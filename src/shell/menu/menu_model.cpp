/*
 * Builds the application menu as plain nodes from state that the caller supplies. Accounts take
 * two steps: account_menu_spec() decides the rows and account_menu_nodes() turns them into menu
 * nodes; connections go through connection_menu_entries() and then connection_menu_items().
 * application_menu() puts both sections into the full bar. The ids given to items here are what
 * menu_action_for() later reads, so ids and prefixes must agree on both sides.
 */
#include "shell/menu/menu_model.hpp"

#include <fmt/format.h>

namespace tessellon::shell {

bool menu_spec::operator==(const Submenu& a, const Submenu& b) {
  // Equality goes down through the children, so a change deep in a submenu, or in the order of its
  // items, makes two menus differ.
  return a.text == b.text && a.children == b.children;
}

bool menu_node::operator==(const Submenu& a, const Submenu& b) {
  return a.label == b.label && a.enabled == b.enabled && a.children == b.children;
}

namespace {

std::string sign_out_id(const Organisation& org) {
  // An organisation without an id gives the bare prefix, which menu_action_for() reads as a
  // sign-out naming no organisation.
  return fmt::format("{}{}", menu_id::kSignOutPrefix, org.id.value_or(""));
}

MenuSpec label(std::string text) {
  return {menu_spec::Label{std::move(text)}};
}
MenuSpec item(std::string_view id, std::string text) {
  return {menu_spec::Item{std::string(id), std::move(text)}};
}
std::string signed_in_text(const Organisation& org) {
  return fmt::format("Signed in to {} as {}", org.name, org.account);
}

MenuNode node_item(std::string_view id, std::string_view label,
                   std::optional<std::string> accelerator = std::nullopt) {
  return {menu_node::Item{std::string(id), std::string(label), true, std::move(accelerator)}};
}
MenuNode separator() {
  return {menu_node::Separator{}};
}
MenuNode predefined(PredefinedItem kind, std::optional<std::string> label = std::nullopt) {
  return {menu_node::Predefined{kind, std::move(label)}};
}

}  // namespace

// The shape follows the count: none gives a label and a sign-in item, one gives a direct sign-out
// item, and two or more give a submenu with one item per organisation and a last one for all. For
// three organisations that is five top-level rows: three labels, the add item and the submenu.
std::vector<MenuSpec> account_menu_spec(const std::vector<Organisation>& organisations) {
  std::vector<MenuSpec> out;
  if (organisations.empty()) {
    out.push_back(label("Not signed in"));
    out.push_back(item(menu_id::kAuth, "Sign In\u2026"));
    return out;
  }
  for (const auto& org : organisations) out.push_back(label(signed_in_text(org)));
  out.push_back(item(menu_id::kAuth, "Add an Organisation\u2026"));
  if (organisations.size() == 1) {
    const auto& org = organisations.front();
    out.push_back(item(sign_out_id(org), fmt::format("Sign Out of {}\u2026", org.name)));
    return out;
  }
  menu_spec::Submenu sign_out{"Sign Out", {}};
  for (const auto& org : organisations) {
    sign_out.children.push_back(item(sign_out_id(org), fmt::format("{}\u2026", org.name)));
  }
  sign_out.children.push_back({menu_spec::Separator{}});
  sign_out.children.push_back(item(menu_id::kSignOutAll, "All Organisations\u2026"));
  out.push_back({std::move(sign_out)});
  return out;
}

std::vector<ConnectionMenuEntry> connection_menu_entries(
    const std::vector<Connection>& connections, const std::optional<std::string>& active_id) {
  std::vector<ConnectionMenuEntry> rows;
  // No active id means the local machine. An active id that matches no connection leaves every row
  // unchecked, this one included.
  rows.push_back({"local", "This machine", !active_id.has_value()});
  for (const auto& c : connections) {
    rows.push_back({c.id, c.label, active_id.has_value() && *active_id == c.id});
  }
  return rows;
}

MenuNode account_menu_node(const MenuSpec& spec, std::string label_id) {
  return std::visit(
      [&](const auto& s) -> MenuNode {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, menu_spec::Label>) {
          // Labels become disabled items, so they still need an id; specs that are items keep
          // their own.
          return {menu_node::Item{std::move(label_id), s.text, false, std::nullopt}};
        } else if constexpr (std::is_same_v<S, menu_spec::Item>) {
          return node_item(s.id, s.text);
        } else if constexpr (std::is_same_v<S, menu_spec::Submenu>) {
          menu_node::Submenu sub{s.text, true, {}};
          std::size_t n = 0;
          for (const auto& child : s.children) {
            // Child ids extend the parent's: the first child of account-label-2 is offered
            // account-label-2-0. The counter rises for every child, though only labels use the
            // result.
            sub.children.push_back(account_menu_node(child, fmt::format("{}-{}", label_id, n++)));
          }
          return {std::move(sub)};
        } else {
          return separator();
        }
      },
      spec.node);
}

std::vector<MenuNode> account_menu_nodes(const std::vector<Organisation>& organisations) {
  std::vector<MenuNode> out;
  std::size_t n = 0;
  for (const auto& spec : account_menu_spec(organisations)) {
    // The number is the row's position, not a count of labels: with one organisation the rows are
    // numbered 0 to 2, and only account-label-0 ends up in use.
    out.push_back(account_menu_node(spec, fmt::format("account-label-{}", n++)));
  }
  return out;
}

std::vector<MenuNode> connection_menu_items(const std::vector<ConnectionMenuEntry>& rows) {
  std::vector<MenuNode> out;
  for (const auto& row : rows) {
    // menu_action_for() strips this prefix again, so once boot is ready the row with id local
    // comes back as Connect with connection "local".
    out.push_back({menu_node::Check{fmt::format("{}{}", menu_id::kConnectPrefix, row.id), row.label,
                                    true, row.checked}});
  }
  out.push_back(separator());
  out.push_back(node_item(menu_id::kManageConnections, "Manage Connections\u2026"));
  return out;
}

menu_node::Item cli_command_item(CliCommandState state) {
  const bool installed = state == CliCommandState::Installed;
  // While the state is unknown the item shows the install label but is disabled.
  return {std::string(menu_id::kCliCommand),
          std::string(installed ? kUninstallCliLabel : kInstallCliLabel),
          state != CliCommandState::Unknown, std::nullopt};
}

menu_node::Item restart_item() {
  return {std::string(menu_id::kRestartToUpdate), "Restart to Update", true, std::nullopt};
}

std::vector<menu_node::Submenu> application_menu(const MenuState& state) {
  menu_node::Submenu app{"Tessellon", true, {}};
  app.children.push_back(predefined(PredefinedItem::About, "About Tessellon"));
  app.children.push_back(separator());
  app.children.push_back(node_item(menu_id::kCheckUpdates, "Check for Updates\u2026"));
  // Sits right after the update check, the same place MenuHandles::insert_restart_item() is to put
  // it in a live menu.
  if (state.restart_item_added) app.children.push_back({restart_item()});
  app.children.push_back(separator());
  // The separators on both sides bound the account section; replace_account_section() is defined
  // by the one that precedes the command-line item, so this order must hold.
  for (auto& node : account_menu_nodes(state.organisations)) app.children.push_back(node);
  app.children.push_back(separator());
  app.children.push_back({cli_command_item(state.cli)});
  app.children.push_back(
      {menu_node::Submenu{"Connection", true, connection_menu_items(state.connections)}});
  app.children.push_back(node_item(menu_id::kSettings, "Settings\u2026", "CmdOrCtrl+,"));
  app.children.push_back(separator());
  app.children.push_back(predefined(PredefinedItem::Quit, "Quit Tessellon"));

  menu_node::Submenu file{
      "File", true, {node_item(menu_id::kOpenFolder, "Open Folder\u2026", "CmdOrCtrl+O")}};
  menu_node::Submenu edit{
      "Edit",
      true,
      {predefined(PredefinedItem::Undo), predefined(PredefinedItem::Redo), separator(),
       predefined(PredefinedItem::Cut), predefined(PredefinedItem::Copy),
       predefined(PredefinedItem::Paste), predefined(PredefinedItem::SelectAll)}};
  menu_node::Submenu view{"View",
                          true,
                          {node_item(menu_id::kSpaceLocal, "Workbench", "CmdOrCtrl+1"), separator(),
                           node_item(menu_id::kReload, "Reload", "CmdOrCtrl+R"), separator(),
                           node_item(menu_id::kZoomReset, "Actual Size", "CmdOrCtrl+0"),
                           node_item(menu_id::kZoomIn, "Zoom In", "CmdOrCtrl+="),
                           node_item(menu_id::kZoomOut, "Zoom Out", "CmdOrCtrl+-")}};
  menu_node::Submenu help{
      "Help",
      true,
      {node_item(menu_id::kDocs, "Documentation"), node_item(menu_id::kWhatsNew, "What\u2019s New"),
       separator(), node_item(menu_id::kShowLogs, "Show Logs"),
       node_item(menu_id::kReportIssue, "Report an Issue\u2026")}};
  return {std::move(app), std::move(file), std::move(edit), std::move(view), std::move(help)};
}

}  // namespace tessellon::shell
