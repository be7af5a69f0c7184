/*
 * Compares menu content with expected values, mostly as text: render flattens a node tree into
 * lines in depth-first order, and the account and application menu tests check the complete list,
 * so order, separators, ids and disabled marks all count. The account section runs as a
 * parameterized suite over lists of organisations, while connection rows and the command item are
 * compared directly as values.
 */
#include "shell/menu/menu_model.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessellon::shell {
namespace {

// One line per node: depth by indentation, then what the user sees and what the handler gets.
void render(const std::vector<MenuNode>& nodes, int depth, std::vector<std::string>& out) {
  // Depth 2 gives the four spaces in front of "(x) This machine" in the start tree.
  const std::string pad(static_cast<std::size_t>(depth) * 2, ' ');
  for (const auto& n : nodes) {
    std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          // These tests must be if constexpr: the alternatives have different fields, and a plain
          // if would have to compile v.accelerator for a separator too.
          if constexpr (std::is_same_v<V, menu_node::Item>) {
            out.push_back(fmt::format("{}{} [{}]{}{}", pad, v.label, v.id,
                                      v.enabled ? "" : " disabled",
                                      v.accelerator ? " " + *v.accelerator : ""));
          } else if constexpr (std::is_same_v<V, menu_node::Check>) {
            out.push_back(
                fmt::format("{}{} {} [{}]", pad, v.checked ? "(x)" : "( )", v.label, v.id));
          } else if constexpr (std::is_same_v<V, menu_node::Predefined>) {
            // The kind prints as its enum number, so reordering the enum changes expected lines
            // such as <7> for Quit.
            out.push_back(fmt::format("{}<{}>{}", pad, static_cast<int>(v.kind),
                                      v.label ? " " + *v.label : ""));
          } else if constexpr (std::is_same_v<V, menu_node::Submenu>) {
            out.push_back(fmt::format("{}{} >", pad, v.label));
            render(v.children, depth + 1, out);
          } else {
            // Whatever is not named above prints as a separator, so a new node type would show as
            // "-" until it gets a branch of its own.
            out.push_back(pad + "-");
          }
        },
        n.node);
  }
}

std::vector<std::string> account_lines(const std::vector<Organisation>& orgs) {
  std::vector<std::string> out;
  render(account_menu_nodes(orgs), 0, out);
  return out;
}

// The lines are the complete expected output, in order. The name also becomes part of the test's
// name, so it must be unique in the suite and hold only letters, digits and spaces.
struct AccountCase {
  const char* name;
  std::vector<Organisation> orgs;
  std::vector<std::string> lines;
};

// Shown by name in test listings and failures, instead of the struct's raw bytes.
void PrintTo(const AccountCase& c, std::ostream* os) { *os << c.name; }

class AccountSection : public ::testing::TestWithParam<AccountCase> {};

TEST_P(AccountSection, Lines) {
  EXPECT_EQ(account_lines(GetParam().orgs), GetParam().lines);
}

// No organisation gives no sign-out item, one gives a single item with its id, and three give a
// submenu that ends with an item for all. An empty account leaves nothing after "as", hence the
// two spaces before the bracket.
INSTANTIATE_TEST_SUITE_P(
    Organisations, AccountSection,
    ::testing::Values(
        AccountCase{"none", {}, {"Not signed in [account-label-0] disabled", "Sign In… [auth]"}},
        AccountCase{"one",
                    {{"Acme", "ann@acme.test", "o1"}},
                    {"Signed in to Acme as ann@acme.test [account-label-0] disabled",
                     "Add an Organisation… [auth]", "Sign Out of Acme… [sign-out:o1]"}},
        AccountCase{"one without id or account",
                    {{"your organisation", "", std::nullopt}},
                    {"Signed in to your organisation as  [account-label-0] disabled",
                     "Add an Organisation… [auth]", "Sign Out of your organisation… [sign-out:]"}},
        AccountCase{"three",
                    {{"A", "a@x", "1"}, {"B", "b@x", "2"}, {"C", "", "3"}},
                    {"Signed in to A as a@x [account-label-0] disabled",
                     "Signed in to B as b@x [account-label-1] disabled",
                     "Signed in to C as  [account-label-2] disabled", "Add an Organisation… [auth]",
                     "Sign Out >", "  A… [sign-out:1]", "  B… [sign-out:2]", "  C… [sign-out:3]",
                     "  -", "  All Organisations… [sign-out-all]"}}),
    [](const auto& info) {
      // Works on a copy, because gtest does not accept spaces in these names: "one without id or
      // account" becomes "one_without_id_or_account".
      std::string n = info.param.name;
      for (char& c : n) {
        if (c == ' ') c = '_';
      }
      return n;
    });

TEST(ConnectionMenu, ThisMachineCheckedWhenNothingIsActive) {
  // Two saved connections give three rows: the "local" row is added in front and is not part of
  // the saved list.
  std::vector<Connection> saved{{"c1", "Lab box", "lab", {}, {}}, {"c2", "Cloud", "cloud", {}, {}}};
  EXPECT_EQ(
      connection_menu_entries(saved, std::nullopt),
      (std::vector<ConnectionMenuEntry>{
          {"local", "This machine", true}, {"c1", "Lab box", false}, {"c2", "Cloud", false}}));
  EXPECT_EQ(
      connection_menu_entries(saved, "c2"),
      (std::vector<ConnectionMenuEntry>{
          {"local", "This machine", false}, {"c1", "Lab box", false}, {"c2", "Cloud", true}}));
  // An active id that is not saved (removed meanwhile) checks nothing rather than a wrong row.
  for (const auto& row : connection_menu_entries(saved, "gone")) EXPECT_FALSE(row.checked);
}

TEST(CliItem, LabelAndEnabledFollowTheState) {
  // Unknown and NotInstalled share a label and differ in enabled, so the item cannot be chosen
  // until the state is known.
  EXPECT_EQ(cli_command_item(CliCommandState::Unknown).label, kInstallCliLabel);
  EXPECT_FALSE(cli_command_item(CliCommandState::Unknown).enabled);
  EXPECT_EQ(cli_command_item(CliCommandState::NotInstalled).label, kInstallCliLabel);
  EXPECT_TRUE(cli_command_item(CliCommandState::NotInstalled).enabled);
  EXPECT_EQ(cli_command_item(CliCommandState::Installed).label, "Uninstall ‘tessellon’ Command…");
  EXPECT_TRUE(cli_command_item(CliCommandState::Installed).enabled);
}

TEST(ApplicationMenu, StartTree) {
  std::vector<std::string> lines;
  std::vector<MenuNode> top;
  // render takes MenuNodes, so each top-level submenu is wrapped in one first.
  for (auto& sub : application_menu(MenuState{})) top.push_back({std::move(sub)});
  render(top, 0, lines);
  // A default state has no organisations, no active connection and an unknown command state: hence
  // the sign-in item, the checked local row and the disabled install item.
  const std::vector<std::string> expected{
      "Tessellon >",
      "  <0> About Tessellon",
      "  -",
      "  Check for Updates… [check-updates]",
      "  -",
      "  Not signed in [account-label-0] disabled",
      "  Sign In… [auth]",
      "  -",
      "  Install ‘tessellon’ Command… [cli-command] disabled",
      "  Connection >",
      "    (x) This machine [connect:local]",
      "    -",
      "    Manage Connections… [manage-connections]",
      "  Settings… [settings] CmdOrCtrl+,",
      "  -",
      "  <7> Quit Tessellon",
      "File >",
      "  Open Folder… [open-folder] CmdOrCtrl+O",
      "Edit >",
      "  <1>",
      "  <2>",
      "  -",
      "  <3>",
      "  <4>",
      "  <5>",
      "  <6>",
      "View >",
      "  Workbench [space-local] CmdOrCtrl+1",
      "  -",
      "  Reload [reload] CmdOrCtrl+R",
      "  -",
      "  Actual Size [zoom-reset] CmdOrCtrl+0",
      "  Zoom In [zoom-in] CmdOrCtrl+=",
      "  Zoom Out [zoom-out] CmdOrCtrl+-",
      "Help >",
      "  Documentation [docs]",
      "  What’s New [whats-new]",
      "  -",
      "  Show Logs [show-logs]",
      "  Report an Issue… [report-issue]",
  };
  EXPECT_EQ(lines, expected);
}

TEST(ApplicationMenu, RestartItemSitsRightAfterCheckForUpdates) {
  MenuState state;
  state.restart_item_added = true;
  state.cli = CliCommandState::Installed;
  // Copied out of the returned list, so that restart can point into app afterwards.
  const auto app = application_menu(state).front();
  // About, a separator and Check for Updates take indexes 0 to 2. get_if gives null for another
  // node type, and the ASSERT stops before the pointer is used.
  const auto* restart = std::get_if<menu_node::Item>(&app.children.at(3).node);
  ASSERT_NE(restart, nullptr);
  EXPECT_EQ(restart->id, "restart-to-update");
  EXPECT_EQ(restart->label, "Restart to Update");
}

}  // namespace
}  // namespace tessellon::shell
