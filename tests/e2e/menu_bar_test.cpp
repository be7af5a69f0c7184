// The real menu bar under Xvfb: its tree as built, and its changing sections after each rebuild
// the shell hands to the main thread (accounts, connections, the command-line item).
#include "platform/menu_bar.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/menu_windows.hpp"
#include "platform/window_set.hpp"
#include "runtime/runtime.hpp"
#include "shell/accounts/account_refresh.hpp"
#include "shell/accounts/menu_peer.hpp"
#include "shell/core/shell.hpp"
#include "shell/menu/menu_sections.hpp"
#include "shell/navigation/connections_peer.hpp"
#include "unit/test_support.hpp"

namespace tessellon::platform {
namespace {

using namespace std::chrono_literals;

// One line per item: "[id] label", with "(off)" when disabled, "(x)" when checked, and the
// submenu's items indented below; "---" for a separator.
void describe(GtkWidget* menu, std::vector<std::string>& out, const std::string& indent) {
  // GTK hands back a new list whose widgets still belong to the menu, so only the list itself is
  // freed at the end. The items come in display order, which lets the callers compare whole
  // vectors.
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* l = children; l; l = l->next) {
    GtkWidget* item = GTK_WIDGET(l->data);
    // A separator is itself a GtkMenuItem, so it has to be picked out before the label code below,
    // which would otherwise add a line with an empty label.
    if (GTK_IS_SEPARATOR_MENU_ITEM(item)) {
      out.push_back(indent + "---");
      continue;
    }
    std::string line = indent;
    // Items without an id print their label alone, such as "Undo". The brackets therefore also
    // show which items can be looked up with `find`.
    if (const char* id = menu_item_id(item)) line += std::string("[") + id + "] ";
    line += gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    // This reads the item's own flag, not the effective state, so a disabled parent does not mark
    // its children "(off)".
    if (!gtk_widget_get_sensitive(item)) line += " (off)";
    if (GTK_IS_CHECK_MENU_ITEM(item) && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item))) {
      line += " (x)";
    }
    out.push_back(line);
    // The parent's line is already in `out`, so the submenu's lines follow directly below it, two
    // spaces deeper per level.
    if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))) {
      describe(sub, out, indent + "  ");
    }
  }
  g_list_free(children);
}

std::vector<std::string> describe(GtkWidget* menu) {
  std::vector<std::string> out;
  describe(menu, out, "");
  return out;
}

// The app menu's fixed head and tail around the account section.
std::vector<std::string> app_menu_with(const std::vector<std::string>& account,
                                       const std::string& cli_line,
                                       const std::vector<std::string>& connection) {
  // These four lines fix the positions that tests may insert at: index 2 is the update check and
  // index 3 the separator after it.
  std::vector<std::string> out{"About Tessellon", "---", "[check-updates] Check for Updates\u2026",
                               "---"};
  out.insert(out.end(), account.begin(), account.end());
  out.push_back("---");
  out.push_back(cli_line);
  out.push_back("Connection");
  // The two spaces match the indent `describe` gives a submenu, so callers pass connection lines
  // without any. Lines in `account` are copied unchanged, so entries of a submenu there must bring
  // their own indent.
  for (const auto& c : connection) out.push_back("  " + c);
  out.push_back("  ---");
  out.push_back("  [manage-connections] Manage Connections\u2026");
  out.push_back("[settings] Settings\u2026");
  out.push_back("---");
  out.push_back("Quit Tessellon");
  return out;
}

// The command-line item as a default MenuState shows it: disabled. It stays in the expected lists
// until a test gives the shell a tool and asks for a refresh.
const std::string kInstallOff = "[cli-command] Install \u2018tessellon\u2019 Command\u2026 (off)";

// Puts a bar built from a default MenuState into a bare window and gives the same bar to a shell.
// Tests change the state through the shell, then read the result back from the GTK widgets; clicks
// come back as ids in `activated`. The shell's app handle has no window set here.
class MenuBarTest : public testing::StandinFixture {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    StandinFixture::SetUp();
    // While this thread owns the default context, no other thread can dispatch it, so queued work
    // runs only when the test turns the loop. The result is kept because only a successful acquire
    // may be released.
    owned_ = g_main_context_acquire(nullptr);
    menu = MenuBar::create(
        shell::MenuState{},
        MenuBarActions{.activate = [this](std::string_view id) { activated.emplace_back(id); },
                       .version = "1.2.4"});
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // The accelerators are looked up through the window, so without this group the key presses in
    // the first test would find no handler.
    gtk_window_add_accel_group(GTK_WINDOW(window), menu->accel_group());
    gtk_container_add(GTK_CONTAINER(window), menu->widget());
    gtk_widget_show_all(window);
    shell::ShellInit init{
        shell::AppHandle{rt_.executor(), rt_.blocking_executor(), "1.2.4", nullptr, {}},
        std::make_unique<shell::SettingsFile>(dir_.path() / "settings.json"),
        shell::Settings{},
        nullptr,
        {"tessellon-app://localhost"},
        std::nullopt,
    };
    shell = shell::Shell::create(std::move(init));
    // The rebuild functions take only the shell, so this is what lets them reach the bar under
    // test.
    shell->menu_handles.set(menu);
  }
  void TearDown() override {
    // googletest calls TearDown even after SetUp skipped. Without a display `window` is still null
    // and `owned_` still false, so both steps are passed over.
    if (window) gtk_widget_destroy(window);
    if (owned_) g_main_context_release(nullptr);
    StandinFixture::TearDown();
  }

  // Runs the main loop until the app menu reads `expected` (or gives up after a while).
  std::vector<std::string> app_menu_once(const std::vector<std::string>& expected) {
    // Rebuilds arrive through the main loop, so a reading taken right after the request may still
    // be the old menu. On timeout the last reading is returned, and the caller's EXPECT_EQ then
    // prints how it differs.
    const auto end = std::chrono::steady_clock::now() + 10s;
    auto now = describe(menu->app_menu());
    while (now != expected && std::chrono::steady_clock::now() < end) {
      // The iteration does not block, so the deadline is checked even when nothing arrives. The
      // short sleep happens only when no source was dispatched, which keeps the wait from
      // spinning.
      if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(2ms);
      now = describe(menu->app_menu());
    }
    return now;
  }

  // Searches depth first and returns the first match, or null when no item has the id. The pointer
  // is borrowed from the menu and a rebuild may replace the item, so look it up again after each
  // one.
  GtkWidget* find(GtkWidget* menu_widget, std::string_view id) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu_widget));
    GtkWidget* found = nullptr;
    for (GList* l = children; l && !found; l = l->next) {
      GtkWidget* item = GTK_WIDGET(l->data);
      // The whole id must match, not a prefix: "sign-out:" passes over "sign-out:o1" and
      // "sign-out:o2" and finds only the item with nothing after the colon.
      if (const char* own = menu_item_id(item); own && id == own) found = item;
      if (!found && GTK_IS_MENU_ITEM(item)) {
        if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))) found = find(sub, id);
      }
    }
    g_list_free(children);
    return found;
  }

  bool owned_ = false;
  std::shared_ptr<MenuBar> menu;
  GtkWidget* window = nullptr;
  shell::ShellRef shell;
  // Ids in the order they were activated. googletest makes a new fixture for each test, so a test
  // can compare the whole vector.
  std::vector<std::string> activated;
  testing::ScopedEnv no_override{"TESSELLON_DESKTOP_CLI", nullptr};
};

TEST_F(MenuBarTest, TheTreeAsBuilt) {
  std::vector<std::string> top;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu->widget()));
  for (GList* l = children; l; l = l->next) {
    // The label comes back with its mnemonic underscore, hence "_File" and not "File" in the
    // expected list.
    top.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(l->data)));
  }
  g_list_free(children);
  EXPECT_EQ(top, (std::vector<std::string>{"_Tessellon", "_File", "_Edit", "_View", "_Help"}));
  EXPECT_EQ(describe(menu->app_menu()),
            app_menu_with({"[account-label-0] Not signed in (off)", "[auth] Sign In\u2026"},
                          kInstallOff, {"[connect:local] This machine (x)"}));
  std::vector<std::string> rest;
  children = gtk_container_get_children(GTK_CONTAINER(menu->widget()));
  // Starts at the second menu because the app menu was compared above. The lines of the others run
  // together in bar order, with nothing marking where one menu ends and the next begins.
  for (GList* l = children->next; l; l = l->next) {
    for (auto& line : describe(gtk_menu_item_get_submenu(GTK_MENU_ITEM(l->data)))) {
      rest.push_back(line);
    }
  }
  g_list_free(children);
  EXPECT_EQ(rest, (std::vector<std::string>{"[open-folder] Open Folder\u2026",
                                            "Undo",
                                            "Redo",
                                            "---",
                                            "Cut",
                                            "Copy",
                                            "Paste",
                                            "Select All",
                                            "[space-local] Workbench",
                                            "---",
                                            "[reload] Reload",
                                            "---",
                                            "[zoom-reset] Actual Size",
                                            "[zoom-in] Zoom In",
                                            "[zoom-out] Zoom Out",
                                            "[docs] Documentation",
                                            "[whats-new] What\u2019s New",
                                            "---",
                                            "[show-logs] Show Logs",
                                            "[report-issue] Report an Issue\u2026"}));

  // Accelerators reach their items through the window.
  GdkModifierType mods{};
  guint key = 0;
  gtk_accelerator_parse("<Control>comma", &key, &mods);
  // The call returns true only when some handler took the key. The check on `activated` below then
  // shows which item each key reached: comma gives "settings", equal gives "zoom-in".
  EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(window), key, mods));
  gtk_accelerator_parse("<Control>equal", &key, &mods);
  EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(window), key, mods));
  EXPECT_EQ(activated, (std::vector<std::string>{"settings", "zoom-in"}));
}

TEST_F(MenuBarTest, AccountSectionAfterEachRebuild) {
  const auto connection = std::vector<std::string>{"[connect:local] This machine (x)"};
  // With a single organisation the sign-out item stands directly in the app menu. With the three
  // used further down, the sign-out items move into a submenu that ends in "All Organisations".
  shell::rebuild_account_menu(shell, {{"Acme", "a@acme.test", "o1"}});
  EXPECT_EQ(
      app_menu_once(app_menu_with(
          {"[account-label-0] Signed in to Acme as a@acme.test (off)",
           "[auth] Add an Organisation\u2026", "[sign-out:o1] Sign Out of Acme\u2026"},
          kInstallOff, connection)),
      app_menu_with({"[account-label-0] Signed in to Acme as a@acme.test (off)",
                     "[auth] Add an Organisation\u2026", "[sign-out:o1] Sign Out of Acme\u2026"},
                    kInstallOff, connection));

  // Names are shown as they are: an underscore is no mnemonic.
  const auto three =
      app_menu_with({"[account-label-0] Signed in to Acme as a@acme.test (off)",
                     "[account-label-1] Signed in to my_team as  (off)",
                     "[account-label-2] Signed in to your organisation as b@c.d (off)",
                     "[auth] Add an Organisation\u2026", "Sign Out", "  [sign-out:o1] Acme\u2026",
                     "  [sign-out:o2] my_team\u2026", "  [sign-out:] your organisation\u2026",
                     "  ---", "  [sign-out-all] All Organisations\u2026"},
                    kInstallOff, connection);
  // The second entry has an empty address, so its label ends in "as " and the "(off)" mark adds
  // another space. The third has no id, which leaves "sign-out:" with nothing after the colon.
  shell::rebuild_account_menu(shell, {{"Acme", "a@acme.test", "o1"},
                                      {"my_team", "", "o2"},
                                      {"your organisation", "b@c.d", std::nullopt}});
  EXPECT_EQ(app_menu_once(three), three);

  // The item of an organisation without an id reports the bare prefix.
  gtk_menu_item_activate(GTK_MENU_ITEM(find(menu->app_menu(), "sign-out:")));
  EXPECT_EQ(activated, std::vector<std::string>{"sign-out:"});

  const auto none = app_menu_with({"[account-label-0] Not signed in (off)", "[auth] Sign In\u2026"},
                                  kInstallOff, connection);
  // An empty list must bring back the two lines the bar was built with, leaving no sign-out item
  // from the three accounts before.
  shell::rebuild_account_menu(shell, {});
  EXPECT_EQ(app_menu_once(none), none);
}

TEST_F(MenuBarTest, ConnectionMarksRestartItemAndCommandLineLabel) {
  shell::change_settings(*shell, [](shell::Settings& s) {
    s.connections = {{"c1", "Build box", "dev@box", std::nullopt, std::nullopt},
                     {"c2", "GPU box", "dev@gpu", std::nullopt, std::nullopt}};
  });
  shell::publish_connections(shell);
  const std::vector<std::string> account{"[account-label-0] Not signed in (off)",
                                         "[auth] Sign In\u2026"};
  // Nothing is being connected yet, so the mark stays on This machine while the two saved
  // connections are listed after it in settings order.
  const auto local = app_menu_with(
      account, kInstallOff,
      {"[connect:local] This machine (x)", "[connect:c1] Build box", "[connect:c2] GPU box"});
  EXPECT_EQ(app_menu_once(local), local);

  // A click asks for a connection and reports it once; the mark stays with the active entry
  // until the state moves it, whichever entry was clicked.
  gtk_menu_item_activate(GTK_MENU_ITEM(find(menu->app_menu(), "connect:c1")));
  // Activating a check item normally flips its mark. The menu is read straight after the clicks,
  // without turning the loop, so the marks have to be right by the time the activation returns.
  gtk_menu_item_activate(GTK_MENU_ITEM(find(menu->app_menu(), "connect:local")));
  EXPECT_EQ(activated, (std::vector<std::string>{"connect:c1", "connect:local"}));
  EXPECT_EQ(describe(menu->app_menu()), local);

  // The state is changed first and published second, since publishing is what brings the menu up
  // to date. The mark then leaves This machine and appears on GPU box alone.
  shell::lock_shell_state(*shell)->connecting_id = "c2";
  shell::publish_connections(shell);
  const auto c2 = app_menu_with(
      account, kInstallOff,
      {"[connect:local] This machine", "[connect:c1] Build box", "[connect:c2] GPU box (x)"});
  EXPECT_EQ(app_menu_once(c2), c2);

  // The tool reports a managed copy on the PATH: the item offers the removal.
  scenario({{"self status",
             {{"stdout",
               {{"installed", true},
                {"installMethod", "native"},
                {"version", "1.4.2"},
                {"releaseChannel", "stable"},
                {"home", "/h"},
                {"versions", {"1.4.2"}},
                {"onPath", {{{"path", "/u/bin/tessellon"}, {"managed", true}}}},
                {"shadowed", false}}}}}});
  *shell->cli.write() = tool();
  // The refresh is spawned, so the scenario and the tool are both set before it starts and its
  // result is awaited below. The item changes from a disabled Install to an enabled Uninstall,
  // while the mark on c2 stays.
  shell::spawn_cli_menu_refresh(shell);
  auto with_uninstall = app_menu_with(
      account, "[cli-command] Uninstall \u2018tessellon\u2019 Command\u2026",
      {"[connect:local] This machine", "[connect:c1] Build box", "[connect:c2] GPU box (x)"});
  EXPECT_EQ(app_menu_once(with_uninstall), with_uninstall);

  shell::add_restart_item(shell);
  // Index 3 is the separator after the update check, so the new line lands between the two. The
  // rest of the list is reused, which also checks that adding the item leaves the other sections
  // as they were.
  with_uninstall.insert(with_uninstall.begin() + 3, "[restart-to-update] Restart to Update");
  EXPECT_EQ(app_menu_once(with_uninstall), with_uninstall);
}

TEST_F(MenuBarTest, MainCarriesTheBarAndSettingsOpensOnceAboveMainAndClosesWithIt) {
  // A GTK widget can have only one parent, so the bar must leave the fixture's window before
  // `main` can take it in.
  gtk_container_remove(GTK_CONTAINER(window), menu->widget());
  auto windows = std::make_shared<WindowSet>(nullptr, webkit_web_context_get_default(),
                                             [](PageCall, CallReply) {});
  MenuWindows host(windows);
  ASSERT_TRUE(windows->open(WindowSpec{.label = "main",
                                       .url = "about:blank",
                                       .title = "Tessellon",
                                       .width = 900,
                                       .height = 700,
                                       .menu_bar = menu->widget()}));
  // The bar sits above the page in `main`.
  GtkWidget* column = gtk_bin_get_child(GTK_BIN(windows->window("main")));
  ASSERT_TRUE(GTK_IS_BOX(column));
  GList* parts = gtk_container_get_children(GTK_CONTAINER(column));
  // Asserted, not just expected, because the lines below follow `parts->next`. The box lists its
  // children in packing order: the bar first, then the web view.
  ASSERT_EQ(g_list_length(parts), 2u);
  EXPECT_EQ(parts->data, menu->widget());
  EXPECT_EQ(parts->next->data, windows->view("main"));
  g_list_free(parts);

  host.set_main_zoom(1.2);
  EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(windows->view("main")), 1.2);

  ASSERT_TRUE(host.open_settings_window());
  GtkWindow* settings = windows->window("settings");
  ASSERT_NE(settings, nullptr);
  EXPECT_STREQ(gtk_window_get_title(settings), "Settings");
  EXPECT_FALSE(gtk_window_get_resizable(settings));
  EXPECT_EQ(gtk_window_get_transient_for(settings), windows->window("main"));
  // Transient keeps the settings window above `main`, but does not close it. This flag is what
  // makes the last step of the test work.
  EXPECT_TRUE(gtk_window_get_destroy_with_parent(settings));
  int width = 0;
  int height = 0;
  // The default size is what was asked for when the window was made; the size on screen could
  // depend on the window manager.
  gtk_window_get_default_size(settings, &width, &height);
  EXPECT_EQ(width, 480);
  EXPECT_EQ(height, 480);
  WebKitWebView* view = windows->view("settings");
  // A second open must succeed and keep the existing window. Comparing the view pointer as well
  // shows that the page was not rebuilt inside the same window.
  ASSERT_TRUE(host.open_settings_window());
  EXPECT_EQ(windows->window("settings"), settings);
  EXPECT_EQ(windows->view("settings"), view);
  // Closing `main` closes the settings window with it.
  gtk_widget_destroy(GTK_WIDGET(windows->window("main")));
  // Read without turning the loop, so the set must drop its "settings" entry during the destroy
  // call itself.
  EXPECT_EQ(windows->window("settings"), nullptr);
  windows.reset();
}

}  // namespace
}  // namespace tessellon::platform
