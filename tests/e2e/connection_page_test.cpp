// This machine's workbench page and the saved connections in a real `main` under Xvfb: the page
// gets the list, adds a connection with its page key and watches it being checked against a real
// sshd (the stand-in tool over there); stale keys and pages of other origins change nothing, and
// the app's events give the page no click. A stand-in desktop handler (as for the hostile page)
// records anything launched.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/setup.hpp"
#include "e2e/loopback_server.hpp"
#include "e2e/main_window_fixture.hpp"
#include "e2e/page_script.hpp"
#include "fixtures/sshd_harness.hpp"
#include "shell/connections/page_events.hpp"
#include "shell/core/shell.hpp"
#include "unit/test_support.hpp"

namespace tessellon::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Keeps what the app tells it; `key` is the last page key it was given.
constexpr std::string_view kPage =
    "<!doctype html><html><head><title>workbench</title><script>"
    "window.told = []; window.added = []; window.key = '';"
    "addEventListener('tessellon:connections', (e) => {"
    "  told.push(e.detail); if (e.detail.key) key = e.detail.key; });"
    "addEventListener('tessellon:connection-added', (e) => { added.push(e.detail); });"
    "</script></head><body>workbench</body></html>";

class PageServer {
 public:
  PageServer()
      : server_([](SoupServerMessage* message, std::string_view, GHashTable*) {
          testing::LoopbackServer::send_page(message, kPage);
        }) {}
  const std::string& origin() const { return server_.origin(); }

 private:
  testing::LoopbackServer server_;
};

class ConnectionPageTest : public testing::MainWindowFixture {
 protected:
  static void SetUpTestSuite() {
    workbench = new PageServer();
    elsewhere = new PageServer();
    context = webkit_web_context_new();
  }
  static void TearDownTestSuite() {
    g_object_unref(context);
    delete elsewhere;
    delete workbench;
  }
  void SetUp() override {
    open_shell(context, workbench->origin(), dir.path() / "settings.json");
    // A page that `main` may show but that is no workbench: the hosted app, signed in.
    shell->nav.write()->hosted_origin = elsewhere->origin() + "/";
    shell->nav.write()->signed_in = true;
    windows->set_navigation_hooks("main", app::main_navigation_hooks(shell));
  }
  void TearDown() override {
    MainWindowFixture::TearDown();
    const fs::path service = dir.path() / "remote-service.json";
    if (fs::exists(service)) {
      const auto state = json::parse(testing::read_file(service), nullptr, false);
      if (state.contains("pid")) ::kill(state["pid"].get<pid_t>(), SIGTERM);
    }
  }

  // sshd on loopback whose sessions run the stand-in tool, which starts a stand-in service.
  std::unique_ptr<testing::SshdServer> start_sshd() {
    const fs::path home = dir.path() / "home";
    fs::create_directories(home);
    fs::create_directories(dir.path() / "bin");
    fs::create_symlink(TESSELLON_STANDIN_TOOL, dir.path() / "bin" / "tessellon");
    testing::write_file(home / ".profile",
                        "PATH=\"" + (dir.path() / "bin").string() + ":$PATH\"\nexport PATH\n");
    const json verbs{{"desktop hello", {{"stdout", testing::sample_hello_answer().dump() + "\n"}}},
                     {"daemon start",
                      {{"start_service", {{"state", (dir.path() / "remote-service.json").string()},
                                          {"version", "1.4.2"},
                                          {"lifetime_ms", 60000}}}}}};
    const fs::path scenario = dir.path() / "remote.json";
    testing::write_file(scenario, json{{"verbs", verbs}}.dump());
    auto server = testing::SshdServer::start({{{"HOME", home.string()},
                                               {"SHELL", "/bin/sh"},
                                               {"TESSELLON_STANDIN_SCENARIO", scenario.string()}}});
    if (!server) {
      sshd_error = server.error();
      return nullptr;
    }
    ssh_env.emplace("TESSELLON_DESKTOP_SSH", (*server)->ssh_program());
    return std::move(*server);
  }

  std::string page_value(WebKitWebView* view, const std::string& script) {
    return testing::page_text(view, script);
  }
  json page_json(WebKitWebView* view, const std::string& expression) {
    return json::parse(testing::page_json(view, expression), nullptr, false);
  }
  // The page follows a link as if its user clicked it.
  void follow(WebKitWebView* view, const std::string& link) {
    testing::run_as_user(view, ("location.href = " + json(link).dump() + "; 0").c_str(), &io);
  }
  // The check states of `id` the page was told, as "state step version", repeats in a row out.
  std::vector<std::string> checks_told(WebKitWebView* view, const std::string& id) {
    std::vector<std::string> out;
    for (const auto& detail : page_json(view, "told")) {
      for (const auto& row : detail["connections"]) {
        if (row["id"] != id || !row.contains("check")) continue;
        std::string state = row["check"]["state"];
        for (const char* key : {"step", "version"}) {
          if (row["check"].contains(key)) state += " " + row["check"][key].get<std::string>();
        }
        if (out.empty() || out.back() != state) out.push_back(state);
      }
    }
    return out;
  }
  std::string settings_file() {
    const fs::path file = dir.path() / "settings.json";
    return fs::exists(file) ? testing::read_file(file) : "(none)";
  }
  std::string page_key(WebKitWebView* view) {
    follow(view, "tessellon://connections");
    spin_until([&] { return !page_value(view, "key").empty(); }, 30s);
    return page_value(view, "key");
  }

  inline static PageServer* workbench = nullptr;
  inline static PageServer* elsewhere = nullptr;
  inline static WebKitWebContext* context = nullptr;
  testing::TempDir dir;
  std::optional<testing::ScopedEnv> ssh_env;
  std::string sshd_error;
  testing::LogCapture log;
};

TEST_F(ConnectionPageTest, ThePageAddsAConnectionAndWatchesItsChecks) {
  auto sshd = start_sshd();
  if (!sshd) GTEST_SKIP() << "sshd cannot start here, so this test cannot run: " << sshd_error;
  WebKitWebView* view = open_main(workbench->origin() + "/");
  ASSERT_NE(view, nullptr);
  const std::string key = page_key(view);
  ASSERT_EQ(key.size(), 32u);
  EXPECT_EQ(page_json(view, "told[told.length - 1]"),
            json::parse(R"({"active":"local","connections":[{"id":"local","kind":"local",)"
                        R"("label":"This machine"}],"editable":true,"key":")" + key + "\"}"));

  follow(view, "tessellon://connections/add?key=" + key +
                   "&request=req12345&label=Build%20Box&target=" + sshd->target());
  ASSERT_TRUE(spin_until([&] { return page_value(view, "added.length") == "1"; }, 30s));
  EXPECT_EQ(page_json(view, "added[0]"), json({{"id", "build-box"}, {"request", "req12345"}}));
  // Added, then checked at once: every step reaches the page, and the check ends.
  ASSERT_TRUE(spin_until([&] { return checks_told(view, "build-box").back() == "ok 1.4.2"; }, 30s))
      << sshd->log();
  EXPECT_EQ(checks_told(view, "build-box"),
            (std::vector<std::string>{"idle", "checking ssh", "checking cli", "checking daemon",
                                      "checking tunnel", "ok 1.4.2"}));
  const std::string saved = settings_file();
  EXPECT_NE(saved.find("\"build-box\""), std::string::npos) << saved;

  // Checked again on the page's request: the same walk, and no trace of it.
  page_value(view, "told = []; 0");
  follow(view, "tessellon://connections/check?key=" + key + "&id=build-box");
  ASSERT_TRUE(spin_until([&] { return checks_told(view, "build-box").size() >= 5; }, 30s));
  EXPECT_EQ(checks_told(view, "build-box"),
            (std::vector<std::string>{"checking ssh", "checking cli", "checking daemon",
                                      "checking tunnel", "ok 1.4.2"}));
  EXPECT_TRUE(spin_until([] { return testing::child_processes("ssh").empty(); }, 30s));
  EXPECT_EQ(settings_file(), saved);
  EXPECT_EQ(main_uri(), workbench->origin() + "/");
}

TEST_F(ConnectionPageTest, AStaleOrMissingKeyChangesNothing) {
  WebKitWebView* view = open_main(workbench->origin() + "/");
  ASSERT_NE(view, nullptr);
  const std::string stale = page_key(view);
  ASSERT_TRUE(windows->navigate("main", workbench->origin() + "/again", shell::main_ask::App{}));
  ASSERT_TRUE(spin_until([&] {
    return main_uri() == workbench->origin() + "/again" && !webkit_web_view_is_loading(view);
  }));
  ASSERT_NE(page_key(view), stale);

  follow(view, "tessellon://connections/add?key=" + stale +
                   "&request=req12345&label=Box&target=box");
  EXPECT_TRUE(spin_until([&] {
    return log.contains(
        "warning: ignored a change to the connections that This machine's page did not send");
  }, 5s));
  follow(view, "tessellon://connections/add?request=req12345&label=Box&target=box");
  spin_for(500ms);
  EXPECT_EQ(page_value(view, "added.length"), "0");
  EXPECT_TRUE(shell::settings_snapshot(*shell).connections.empty());
  EXPECT_EQ(settings_file(), "(none)");
}

TEST_F(ConnectionPageTest, APageOfAnotherOriginGetsNothingAndChangesNothing) {
  shell::Settings settings;
  settings.connections = {{"box", "Box", "me@box", {}, {}}};
  *shell->settings.lock() = settings;
  WebKitWebView* view = open_main(workbench->origin() + "/");
  ASSERT_NE(view, nullptr);
  const std::string key = page_key(view);
  // What the app sends This machine's page runs only in a page of that origin.
  const std::string guarded = *shell::origin_guarded_event_script(
      shell::kConnectionsEvent, json{{"probe", true}}, workbench->origin());

  ASSERT_TRUE(windows->navigate("main", elsewhere->origin() + "/", shell::main_ask::App{}));
  ASSERT_TRUE(spin_until([&] {
    return main_uri() == elsewhere->origin() + "/" && !webkit_web_view_is_loading(view);
  }));
  const std::string links[] = {"tessellon://connections",
                               "tessellon://connections/remove?key=" + key + "&id=box",
                               "tessellon://connections/check?key=" + key + "&id=box"};
  for (long refused = 1; const auto& link : links) {
    follow(view, link);
    // One at a time: a newer navigation would cancel a link still on its way.
    EXPECT_TRUE(spin_until([&] {
      return std::ranges::count(log.lines(), "warning: ignored a connection link from outside "
                                             "the workbench") == refused;
    }, 5s)) << link;
    ++refused;
  }
  ASSERT_TRUE(windows->evaluate_script("main", guarded));
  spin_for(500ms);
  EXPECT_EQ(page_value(view, "told.length"), "0");
  EXPECT_EQ(shell::settings_snapshot(*shell).connections, settings.connections);
  EXPECT_TRUE(shell::lock_shell_state(*shell)->connection_statuses.empty());

  // Back on This machine's workbench the same script reaches the page.
  ASSERT_TRUE(windows->navigate("main", workbench->origin() + "/", shell::main_ask::App{}));
  ASSERT_TRUE(spin_until([&] {
    return main_uri() == workbench->origin() + "/" && !webkit_web_view_is_loading(view);
  }));
  ASSERT_TRUE(windows->evaluate_script("main", guarded));
  EXPECT_TRUE(spin_until(
      [&] { return page_value(view, "String(told.some((d) => d.probe))") == "true"; }, 5s));
}

// The engine counts a script the app runs in a page as a click: the page must not inherit it.
TEST_F(ConnectionPageTest, WhatThePageDoesOnTheAppsEventIsNoClick) {
  const fs::path launches = dir.path() / "launches";
  testing::ScopedEnv record("TESSELLON_TEST_LAUNCHES", launches.string());
  shell->nav.write()->signed_in = false;  // `elsewhere` is a site for the browser now
  WebKitWebView* view = open_main(workbench->origin() + "/");
  ASSERT_NE(view, nullptr);
  page_value(view, "addEventListener('tessellon:connections', () => { location.href = '" +
                       elsewhere->origin() + "/from-the-event'; }); 0");
  ASSERT_TRUE(windows->evaluate_script(
      "main", shell::dom_event_script(shell::kConnectionsEvent, json{{"probe", true}})));
  EXPECT_TRUE(spin_until(
      [&] { return log.contains("warning: blocked http://127.0.0.1: no click or key started it"); },
      5s));
  spin_for(300ms);
  EXPECT_FALSE(fs::exists(launches));
  EXPECT_EQ(main_uri(), workbench->origin() + "/");
}

TEST_F(ConnectionPageTest, ManageOpensTheConnectionSettingsOfTheCurrentOrganisation) {
  shell::lock_shell_state(*shell)->boot_phase = shell::BootPhase::Ready;
  WebKitWebView* view = open_main(workbench->origin() + "/o/acme/projects");
  ASSERT_NE(view, nullptr);
  follow(view, "tessellon://connections/manage");
  EXPECT_TRUE(spin_until([&] {
    return main_uri() == workbench->origin() + "/o/acme/settings/connections" &&
           !webkit_web_view_is_loading(view);
  })) << main_uri();
}

}  // namespace
}  // namespace tessellon::platform
