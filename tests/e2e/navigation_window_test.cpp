// `main`'s navigation handlers in a real web view under Xvfb: a workbench page on a loopback
// server follows a tessellon:// link, asks for a new window, and is redirected to the hosted
// app's sign-in page (a second loopback server stands in for the hosted app).
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/setup.hpp"
#include "e2e/loopback_server.hpp"
#include "e2e/main_window_fixture.hpp"
#include "e2e/page_script.hpp"
#include "platform/window_set.hpp"
#include "shell/core/account_types.hpp"
#include "shell/core/shell.hpp"
#include "shell/navigation/app_link.hpp"
#include "shell/navigation/link_actions.hpp"
#include "shell/navigation/navigation.hpp"
#include "shell/navigation/navigation_handlers.hpp"
#include "unit/log_capture.hpp"
#include "unit/temp_dir.hpp"
#include "util/logging.hpp"
#include "e2e/spin.hpp"

namespace tessellon::platform {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kWorkbenchPage =
    "<!doctype html><html><body><p>workbench</p></body></html>";

// Answers every path with a small page; "/to-login" redirects to `redirect_to`.
class PageServer {
 public:
  PageServer()
      : server_([this](SoupServerMessage* message, std::string_view path, GHashTable*) {
          if (path == "/to-login" && !redirect_to.empty()) {
            soup_server_message_set_redirect(message, 302, redirect_to.c_str());
            return;
          }
          testing::LoopbackServer::send_page(message, kWorkbenchPage);
        }) {}

  const std::string& origin() const { return server_.origin(); }
  bool asked_for(std::string_view path) const { return server_.asked_for(path); }
  std::string redirect_to;

 private:
  testing::LoopbackServer server_;
};

class NavigationWindowTest : public testing::MainWindowFixture {
 protected:
  static void SetUpTestSuite() {
    workbench = new PageServer();
    hosted = new PageServer();
    context = webkit_web_context_new();
  }
  static void TearDownTestSuite() {
    g_object_unref(context);
    delete hosted;
    delete workbench;
  }
  void SetUp() override {
    open_shell(context, workbench->origin(), settings_folder / "settings.json");
    shell->nav.write()->hosted_origin = hosted->origin() + "/";
    // The window set belongs to the shell: the hooks must not keep the shell alive.
    platform::NavigationHooks hooks = app::main_navigation_hooks(shell);
    hooks.new_window = [this, inner = hooks.new_window](const std::string& address, bool gesture,
                                                        std::optional<std::uint64_t> live) {
      new_windows.push_back(address);
      inner(address, gesture, live);
    };
    windows->set_navigation_hooks("main", std::move(hooks));
  }
  static guint toplevel_count() {
    GList* toplevels = gtk_window_list_toplevels();
    const guint count = g_list_length(toplevels);
    g_list_free(toplevels);
    return count;
  }
  // Opens `main` on the workbench at `path` and waits until it has loaded.
  WebKitWebView* open_workbench(const std::string& path) {
    return open_main(workbench->origin() + path);
  }
  // Runs a script in the page as if the user did it.
  void run_in_page(WebKitWebView* view, const char* script) {
    testing::run_as_user(view, script, &io);
  }

  inline static PageServer* workbench = nullptr;
  inline static PageServer* hosted = nullptr;
  inline static WebKitWebContext* context = nullptr;
  testing::TempDir temp_dir;
  const std::filesystem::path& settings_folder = temp_dir.path();
  std::vector<std::string> new_windows;  // as the web view asked for them
};

TEST_F(NavigationWindowTest, AnAppLinkInMainIsCarriedOutNotFollowed) {
  WebKitWebView* view = open_workbench("/o/acme");
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(shell->nav.read()->main_page, shell::PageKind::LocalWorkbench);

  run_in_page(view, "location.href = 'tessellon://open?path=/o/acme/projects'; 0");
  // Before boot is ready the link waits for it, which shows it was taken as a link.
  ASSERT_TRUE(spin_until([&] { return !shell::lock_shell_state(*shell)->link_queue.empty(); }));
  spin_for(200ms);
  {
    auto model = shell::lock_shell_state(*shell);
    ASSERT_EQ(model->link_queue.size(), 1u);
    EXPECT_EQ(model->link_queue[0]->link,
              shell::AppLink{shell::app_link::Open{"/o/acme/projects"}});
  }
  EXPECT_EQ(main_uri(), workbench->origin() + "/o/acme");
  EXPECT_FALSE(webkit_web_view_is_loading(view));
}

TEST_F(NavigationWindowTest, WindowOpenFromTheWorkbenchLandsInMain) {
  WebKitWebView* view = open_workbench("/o/acme");
  ASSERT_NE(view, nullptr);

  const guint toplevels_before = toplevel_count();
  run_in_page(view, "window.open('/o/acme/elsewhere', '_blank'); 0");
  ASSERT_TRUE(spin_until([&] { return !new_windows.empty(); }, 30s));
  EXPECT_EQ(new_windows, std::vector<std::string>{workbench->origin() + "/o/acme/elsewhere"});
  ASSERT_TRUE(spin_until([&] {
    return main_uri() == workbench->origin() + "/o/acme/elsewhere" &&
           !webkit_web_view_is_loading(view);
  })) << main_uri();
  EXPECT_EQ(windows->view("main"), view);
  EXPECT_EQ(toplevel_count(), toplevels_before);
  // The finished load was judged as This machine's workbench.
  EXPECT_EQ(shell::lock_shell_state(*shell)->local_workbench_path, "/o/acme/elsewhere");
}

TEST_F(NavigationWindowTest, ARedirectToTheHostedSignInPageStartsTheHandoff) {
  {
    shell->nav.write()->signed_in = true;
    auto model = shell::lock_shell_state(*shell);
    model->organisations = {shell::Organisation{"Acme", "a@x", "acme"}};
    model->hosted_organisation = "acme";
    model->hosted_path = "/workspace";
  }
  workbench->redirect_to = hosted->origin() + "/login?next=%2Fworkspace";
  WebKitWebView* view = open_workbench("/o/acme");
  ASSERT_NE(view, nullptr);

  testing::LogCapture logs;
  run_in_page(view, "location.href = '/to-login'; 0");
  ASSERT_TRUE(
      spin_until([&] { return logs.contains("info: the web session expired; signing it in again"); }));
  EXPECT_TRUE(shell->nav.read()->handoff_pending);
  spin_for(200ms);
  // The sign-in page itself never loads: the app signs the hosted app in instead.
  EXPECT_FALSE(hosted->asked_for("/login"));
  EXPECT_TRUE(workbench->asked_for("/to-login"));
  EXPECT_FALSE(main_uri().starts_with(hosted->origin()));
}

}  // namespace
}  // namespace tessellon::platform
