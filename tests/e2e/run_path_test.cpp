// The README's run path with the stand-in scenario that run.sh writes, clicked through as a
// newcomer would, in the app's own windows under Xvfb: Get started, Open folder…, a folder chosen
// in the chooser and set up, the workbench; Sign in on the workbench page, the organisation in
// the application menu; Sign Out from the menu, confirmed. Then the connection steps against the
// loopback "other machine" that scripts/other_machine.sh starts (the tests' sshd, with a stand-in
// scenario of its own): Manage Connections…, the stand-in page's Add form, its check, Connect,
// back to this machine, Remove. Then Help › Show Logs. Last the alert step: with `main` hidden, making the scenario's
// raise-alert file shows a notification on the session bus.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <signal.h>
#include <string>
#include <unistd.h>

#include "app/setup.hpp"
#include "e2e/notification_server.hpp"
#include "e2e/own_run.hpp"
#include "e2e/page_script.hpp"
#include "e2e/scenario_leftovers.hpp"
#include "e2e/spin.hpp"
#include "fixtures/sshd_harness.hpp"
#include "unit/test_support.hpp"
#include "platform/menu_bar.hpp"
#include "shell/exit/exit_work.hpp"

namespace tessellon::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::page_text;
using testing::spin_until;

fs::path g_work;      // the test's home folder and the stand-in's state
fs::path g_scenario;  // written by scripts/standin_scenario.sh, as run.sh does

// The label of the first item of `menu` (and its submenus) whose id starts with `prefix`.
std::optional<std::string> item_label(GtkWidget* menu, std::string_view prefix,
                                      GtkWidget** found = nullptr) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  std::optional<std::string> label;
  for (GList* l = children; l && !label; l = l->next) {
    GtkWidget* item = GTK_WIDGET(l->data);
    if (!GTK_IS_MENU_ITEM(item)) continue;
    const char* id = platform::menu_item_id(item);
    if (id != nullptr && std::string_view(id).starts_with(prefix)) {
      label = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
      if (found) *found = item;
    } else if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))) {
      label = item_label(sub, prefix, found);
    }
  }
  g_list_free(children);
  return label;
}

// The visible dialog of the given type, once it shows.
GtkWidget* dialog_of_type(GType type) {
  GtkWidget* found = nullptr;
  spin_until([&] {
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
      if (G_TYPE_CHECK_INSTANCE_TYPE(l->data, type) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
        found = GTK_WIDGET(l->data);
      }
    }
    g_list_free(all);
    return found != nullptr;
  });
  return found;
}

// The scenario scripts/standin_scenario.sh writes into `dir`, its service naming `machine`.
std::string standin_scenario(const fs::path& dir, const std::string& machine) {
  const std::string command = std::string("bash '") + TESSELLON_SOURCE_DIR +
                              "/scripts/standin_scenario.sh' '" + dir.string() + "' 120000 '" +
                              machine + "'";
  FILE* out = ::popen(command.c_str(), "r");
  char line[4096] = {};
  if (out == nullptr) return {};
  const bool read = std::fgets(line, sizeof line, out) != nullptr;
  ::pclose(out);
  std::string scenario = read ? line : "";
  while (!scenario.empty() && scenario.back() == '\n') scenario.pop_back();
  return scenario;
}

// The other machine as scripts/other_machine.sh starts it: sshd on loopback whose login shell
// finds the stand-in as `tessellon`, with a scenario of its own.
std::expected<std::unique_ptr<testing::SshdServer>, std::string> other_machine() {
  const fs::path there = g_work / "other-machine";
  fs::create_directories(there / "home");
  fs::create_directories(there / "bin");
  fs::create_symlink(TESSELLON_STANDIN_TOOL, there / "bin" / "tessellon");
  std::ofstream(there / "home" / ".profile")
      << "PATH=\"" << (there / "bin").string() << ":$PATH\"\nexport PATH\n";
  const std::string scenario = standin_scenario(there / "standin", "the other machine");
  if (scenario.empty()) return std::unexpected(std::string("no scenario for the other machine"));
  return testing::SshdServer::start({{{"HOME", (there / "home").string()},
                                      {"SHELL", "/bin/sh"},
                                      {"TESSELLON_STANDIN_SCENARIO", scenario}}});
}

TEST(RunPath, ANewcomerOpensAFolderSignsInAndSignsOut) {
  ASSERT_TRUE(g_main_context_acquire(nullptr));
  App app;
  auto ready = setup(nullptr, app);
  ASSERT_TRUE(ready) << ready.error();
  start_background_tasks(app);
  WebKitWebView* main = app.windows->view("main");
  auto page = [&] { return page_text(main, "document.documentElement.dataset.page"); };
  auto click_primary = [&] {
    page_text(main, "document.querySelector('#root [data-primary]').click()");
  };

  // First run: the welcome page, then the open-folder page.
  ASSERT_TRUE(spin_until([&] { return page() == "welcome"; }, 30s)) << page();
  click_primary();
  ASSERT_TRUE(spin_until([&] { return page() == "open-folder"; }, 30s)) << page();
  click_primary();
  auto* chooser = GTK_FILE_CHOOSER(dialog_of_type(GTK_TYPE_FILE_CHOOSER_DIALOG));
  ASSERT_NE(chooser, nullptr);
  const fs::path folder = g_work / "my-project";
  fs::create_directories(folder);
  gtk_file_chooser_select_filename(chooser, folder.c_str());
  spin_until([&] {
    gchar* name = gtk_file_chooser_get_filename(chooser);
    const bool there = name != nullptr && folder == name;
    g_free(name);
    return there;
  });
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  // A new folder asks to be set up first; its three buttons stand on one line.
  ASSERT_TRUE(spin_until([&] {
    return page_text(main, "document.querySelector('#root [data-primary]')?.textContent") ==
           "Set up";
  }, 30s)) << page();
  EXPECT_EQ(page_text(main, "(() => { const buttons = [...document.querySelectorAll("
                            "'#root .shell__actions button')];"
                            " return buttons.map((b) => b.textContent).join(', ') + ': ' +"
                            " new Set(buttons.map((b) => { const r = b.getBoundingClientRect();"
                            " return Math.round(r.top + r.height / 2); })).size;"
                            " })()"),
            "Set up, Choose another folder, Skip: 1");
  click_primary();
  auto address = [&] {
    const char* uri = webkit_web_view_get_uri(main);
    return std::string(uri ? uri : "");
  };
  ASSERT_TRUE(spin_until([&] {
    return address().ends_with("/p/standin-project/sessions") &&
           page_text(main, "document.getElementById('sign-in') ? 'yes' : ''") == "yes";
  }, 30s)) << address();

  // Sign in from the workbench page's link; the organisation shows in the menu.
  GtkWidget* menu = app.menu->app_menu();
  EXPECT_EQ(item_label(menu, "auth"), "Sign In\u2026");
  // Sign-in opens the browser, so only the user's own click in the page may start it. The
  // stand-in page may still be settling (it asks for the connections once loaded), which can
  // take the click's listener with it: click again until the sign-in lands.
  bool signed_in = false;
  for (int attempt = 0; attempt < 4 && !signed_in; ++attempt) {
    testing::click_as_user(main, "document.getElementById('sign-in').click();");
    signed_in = spin_until([&] { return item_label(menu, "sign-out:").has_value(); }, 10s);
  }
  ASSERT_TRUE(signed_in);
  EXPECT_EQ(item_label(menu, "sign-out:standin-team"), "Sign Out of Stand-in Team\u2026");
  EXPECT_EQ(item_label(menu, "account-label"), "Signed in to Stand-in Team as you@tessellon.invalid");

  // Sign out from the menu, confirmed.
  GtkWidget* sign_out = nullptr;
  item_label(menu, "sign-out:standin-team", &sign_out);
  ASSERT_NE(sign_out, nullptr);
  gtk_menu_item_activate(GTK_MENU_ITEM(sign_out));
  GtkWidget* question = dialog_of_type(GTK_TYPE_MESSAGE_DIALOG);
  ASSERT_NE(question, nullptr);
  gchar* heading = nullptr;
  g_object_get(question, "text", &heading, nullptr);
  EXPECT_STREQ(heading, "Sign out of Stand-in Team");
  g_free(heading);
  gtk_dialog_response(GTK_DIALOG(question), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(spin_until([&] { return !item_label(menu, "sign-out:").has_value(); }, 30s));
  EXPECT_EQ(item_label(menu, "auth"), "Sign In\u2026");

  // Help › Show Logs opens the folder the app logs into, with the desktop's file manager.
  GtkWidget* show_logs = nullptr;
  item_label(app.menu->widget(), "show-logs", &show_logs);
  ASSERT_NE(show_logs, nullptr);
  gtk_menu_item_activate(GTK_MENU_ITEM(show_logs));
  const fs::path launches = g_work / "launches";
  std::string opened;
  ASSERT_TRUE(spin_until([&] {
    std::ifstream in(launches);
    return static_cast<bool>(std::getline(in, opened));
  }, 30s)) << "the file manager was not started";
  const fs::path logs = g_work / "home" / ".local" / "share" / "org.tessellon.desktop" / "logs";
  gchar* uri = g_filename_to_uri(logs.c_str(), nullptr, nullptr);
  // The handler takes the folder as an address or, as GIO hands local files, as its path.
  EXPECT_TRUE(opened == uri || opened == logs.string()) << opened;
  g_free(uri);
  EXPECT_TRUE(fs::is_regular_file(logs / "Tessellon.log"));

  // The connection steps, against the loopback other machine.
  auto sshd = other_machine();
  if (sshd) {
    const std::string other_ssh = (*sshd)->ssh_program();
    ::setenv("TESSELLON_DESKTOP_SSH", other_ssh.c_str(), 1);
    GtkWidget* manage = nullptr;
    ASSERT_TRUE(item_label(app.menu->widget(), "manage-connections", &manage));
    gtk_menu_item_activate(GTK_MENU_ITEM(manage));
    auto text = [&](const std::string& selector) {
      return page_text(main, "document.querySelector(" + nlohmann::json(selector).dump() +
                                 ")?.textContent ?? ''");
    };
    auto click = [&](const std::string& selector) {
      page_text(main, "document.querySelector(" + nlohmann::json(selector).dump() +
                          ").click(); 0");
    };
    // Only This machine's page, holding its key, shows the Add form; the page read is the new
    // one (the address changes while the previous page still shows).
    ASSERT_TRUE(spin_until([&] {
      return page_text(main, "document.body.classList.contains('settings') && "
                             "document.getElementById('add-connection')?.getClientRects().length "
                             "? 'yes' : ''") == "yes";
    }, 30s)) << address();
    page_text(main, "document.getElementById('add-target').value = " +
                        nlohmann::json((*sshd)->target()).dump() + "; 0");
    click("#add");
    ASSERT_TRUE(spin_until([&] {
      return text("#add-answer") == "Added as other-machine: checking it now.";
    }, 30s)) << text("#add-answer");
    ASSERT_TRUE(spin_until([&] {
      return text("li[data-id=other-machine] .state") == " works, tessellon 1.0.0";
    }, 60s)) << text("#connections") << (*sshd)->log();
    EXPECT_TRUE(spin_until([&] {
      return text("#add-answer") == "Added as other-machine: works, tessellon 1.0.0.";
    }, 10s)) << text("#add-answer");

    // Connect: `main` lands on the other machine's workbench, through the forward.
    click("#connect-other-machine");
    ASSERT_TRUE(spin_until([&] { return text("#machine") == "the other machine"; }, 60s))
        << address() << (*sshd)->log();
    EXPECT_TRUE(address().starts_with("http://127.0.0.1:")) << address();
    // Its page lists the connections without the key: no Add form shown, no Check or Remove.
    ASSERT_TRUE(spin_until([&] { return !text("#connect-local").empty(); }, 30s));
    EXPECT_EQ(page_text(main, "String(document.getElementById('add-connection')"
                              ".getClientRects().length)"),
              "0");
    EXPECT_EQ(text("#remove-other-machine"), "");

    // Back to this machine, and the connection removed there.
    click("#connect-local");
    ASSERT_TRUE(spin_until([&] {
      return text("#machine") == "this machine" && !text("#remove-other-machine").empty();
    }, 30s)) << address();
    click("#remove-other-machine");
    ASSERT_TRUE(spin_until([&] {
      return page_text(main, "document.querySelector('li[data-id=other-machine]') ? 'yes' : "
                             "''").empty();
    }, 30s)) << text("#connections");
    EXPECT_TRUE(spin_until([] { return testing::child_processes("ssh").empty(); }, 10s));
    ::unsetenv("TESSELLON_DESKTOP_SSH");
  } else {
    std::printf("sshd cannot start here, so the connection steps were left out: %s\n",
                sshd.error().c_str());
  }

  // The alert step: with `main` not in front, each raise-alert file becomes a notification.
  testing::StandInNotificationServer notifications;
  ASSERT_TRUE(notifications.ready());
  gtk_widget_hide(GTK_WIDGET(app.windows->window("main")));
  const fs::path raise = g_work / "standin" / "raise-alert";
  std::ofstream(raise).close();
  auto shown = notifications.wait_for(1, 15s);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("|Claude finished the plan|TES-1 \u00b7 Tidy the stand-in"),
            std::string::npos)
      << shown[0];
  EXPECT_TRUE(spin_until([&] { return !fs::exists(raise); }, 30s));
  std::ofstream(raise).close();
  shown = notifications.wait_for(2, 15s);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_NE(shown[1].find("|Codex asked 2 questions|Questions about the stand-in"),
            std::string::npos)
      << shown[1];

  shell::on_run_event(app.shell, shell::RunEvent::Exit);
  app.windows.reset();
  spin_until([] { return false; }, 200ms);
  g_main_context_release(nullptr);
}

}  // namespace
}  // namespace tessellon::app

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  // A home of its own, set before GTK reads any folder of the user's.
  const auto own_home = tessellon::testing::make_own_home(
      (std::filesystem::temp_directory_path() / "tessellon-run-path-XXXXXX").string());
  if (!own_home) return 1;
  tessellon::app::g_work = *own_home;
  const auto& work = tessellon::app::g_work;
  std::filesystem::create_directories(work / "home");
  const auto standin = tessellon::testing::use_standin_scenario(
      TESSELLON_SOURCE_DIR, work / "standin", TESSELLON_STANDIN_TOOL);
  if (!standin) return 1;
  const std::string& scenario = *standin;
  tessellon::app::g_scenario = scenario;
  // A stand-in file manager, the user's handler for folders: it notes what it was asked to open.
  const auto applications = work / "home" / ".local" / "share" / "applications";
  std::filesystem::create_directories(applications);
  std::filesystem::create_directories(work / "home" / ".config");
  std::ofstream(applications / "tessellon-test-files.desktop")
      << "[Desktop Entry]\nType=Application\nName=Folder recorder\nExec="
      << TESSELLON_FIXTURES_DIR << "/record-launch.sh %u\nMimeType=inode/directory;\n";
  std::ofstream(work / "home" / ".config" / "mimeapps.list")
      << "[Default Applications]\ninode/directory=tessellon-test-files.desktop\n";
  ::setenv("TESSELLON_TEST_LAUNCHES", (work / "launches").c_str(), 1);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: the window tests need one (run them under xvfb-run)\n");
    return 77;
  }
  const int status = RUN_ALL_TESTS();
  tessellon::testing::end_processes_of_scenario(scenario);
  std::error_code ignored;
  std::filesystem::remove_all(work, ignored);
  return status;
}
