// A hostile page served as This machine's workbench, in a real `main` under Xvfb: what it tries
// by itself (downloads, hand-offs to the desktop, frames, the app's own page) is refused, and what
// the user does by hand still works. A stand-in desktop handler (tests/fixtures/record-launch.sh,
// made the default for http, https and mailto through XDG_DATA_DIRS) records what was launched.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/setup.hpp"
#include "e2e/loopback_server.hpp"
#include "e2e/main_window_fixture.hpp"
#include "e2e/page_script.hpp"
#include "ipc/page_assets.hpp"
#include "platform/app_origin.hpp"
#include "platform/window_set.hpp"
#include "shell/core/shell.hpp"
#include "shell/core/settings_file.hpp"
#include "unit/test_support.hpp"

namespace tessellon::platform {
namespace {

using namespace std::chrono_literals;

// A port on this machine that nothing listens on: an https address there fails at once.
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

std::string page(const std::string& body) {
  return "<!doctype html><html><head><title>page</title></head><body>" + body + "</body></html>";
}

// Serves fixed pages by path; "/redirect-out" sends the page elsewhere.
class PageServer {
 public:
  PageServer()
      : server_([this](SoupServerMessage* message, std::string_view path, GHashTable*) {
          if (path == "/redirect-out") {
            soup_server_message_set_redirect(message, 302, redirect_to.c_str());
            return;
          }
          auto found = pages.find(std::string(path));
          const std::string& body = found == pages.end() ? fallback : found->second;
          soup_server_message_set_status(message, 200, nullptr);
          const bool text = path.ends_with(".txt");
          soup_server_message_set_response(message, text ? "text/plain" : "text/html",
                                           SOUP_MEMORY_COPY, body.data(), body.size());
        }) {}
  const std::string& origin() const { return server_.origin(); }
  bool asked_for(std::string_view path) const { return server_.asked_for(path); }

  std::map<std::string, std::string> pages;
  std::string fallback = page("<p>a page</p>");
  std::string redirect_to;

 private:
  testing::LoopbackServer server_;
};

std::vector<std::string> read_lines(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class HostilePageTest : public testing::MainWindowFixture {
 protected:
  static void SetUpTestSuite() {
    https = "https://127.0.0.1:" + std::to_string(closed_port());
    workbench = new PageServer();
    foreign = new PageServer();
    context = webkit_web_context_new();
    register_app_origin(context, ipc::embedded_page_assets());
    const std::string app_page = app_page_url();
    const std::string& elsewhere = foreign->origin();
    workbench->redirect_to = https + "/redirected";
    workbench->pages = {
        {"/honest", page("<a id=docs href='" + https + "/docs'>docs</a>"
                         "<a id=mail href='mailto:a@x?subject=Hi&attach=/etc/passwd"
                         "&attachment=file:///etc/shadow'>mail</a>"
                         "<a id=control href='" + https + "/control'>control</a>"
                         "<a id=login href='tessellon://auth/login'>sign in</a>")},
        {"/sign-in", page("<script>location.href = 'tessellon://auth/login';</script>")},
        {"/top", page("<script>location.href = '" + https + "/top';</script>")},
        {"/popups", page("<script>for (let i = 0; i < 10; i++) window.open('" + https +
                         "/popup' + i);</script>")},
        {"/blank-target", page("<a id=a target=_blank href='" + https + "/blank'>a</a>"
                               "<script>document.getElementById('a').click();</script>")},
        {"/form", page("<form id=f method=post action='" + https + "/form'></form>"
                       "<script>document.getElementById('f').submit();</script>")},
        {"/redirect", page("<script>location.href = '/redirect-out';</script>")},
        {"/mail", page("<script>location.href = 'mailto:a@x?attach=/etc/passwd';</script>")},
        {"/frame-elsewhere", page("<iframe src='" + elsewhere + "/framed'></iframe>")},
        {"/frame-link", page("<iframe src='" + elsewhere + "/link-in-frame'></iframe>")},
        {"/frame-mail", page("<iframe src='" + elsewhere + "/mail-in-frame'></iframe>")},
        {"/app-frame", page("<iframe src='" + app_page + "'></iframe>"
                            "<object data='" + app_page + "'></object>")},
        {"/app-top", page("<script>location.href = '" + app_page + "';</script>")},
        {"/app-fetch",
         page("<script>fetch('" + app_page + "').then((r) => r.text())"
              ".then((t) => { document.title = 'read ' + t.length; },"
              " () => { document.title = 'refused'; });</script>")},
        {"/downloads",
         page("<a id=plain download='invoice.txt' href='/plain.txt'>plain</a><script>"
              "document.getElementById('plain').click();"
              "setTimeout(() => { const a = document.createElement('a');"
              "a.href = URL.createObjectURL(new Blob(['new report']));"
              "a.download = 'report.pdf'; document.body.appendChild(a); a.click(); }, 300);"
              "</script>")},
        {"/plain.txt", "new invoice"},
    };
    foreign->pages = {
        {"/framed", page("<p>another site</p>")},
        {"/link-in-frame", page("<script>location.href = 'tessellon://auth/logout';</script>")},
        {"/mail-in-frame", page("<script>location.href = 'mailto:a@x';</script>")},
    };
  }
  static void TearDownTestSuite() {
    g_object_unref(context);
    delete foreign;
    delete workbench;
  }

  void SetUp() override {
    open_shell(context, workbench->origin(), temp_dir / "settings.json");
    windows->set_download_folder(downloads);
    windows->set_navigation_hooks("main", app::main_navigation_hooks(shell));
  }
  void run_as_user(WebKitWebView* view, const char* script) {
    testing::run_as_user(view, script, &io);
  }
  static std::string title(WebKitWebView* view) {
    const char* text = webkit_web_view_get_title(view);
    return text ? text : "";
  }
  std::vector<std::string> launches() const { return read_lines(launch_log); }
  // The addresses launched once `count` are there and nothing more came for a moment.
  std::vector<std::string> launched(std::size_t count) {
    spin_until([&] { return launches().size() >= count; }, 10s);
    spin_for(300ms);
    return launches();
  }
  bool logged(const std::string& line) const { return log.contains(line); }

  inline static std::string https;
  inline static PageServer* workbench = nullptr;
  inline static PageServer* foreign = nullptr;
  inline static WebKitWebContext* context = nullptr;
  testing::TempDir temp_dir;
  const std::filesystem::path downloads = temp_dir / "Downloads";
  const std::filesystem::path launch_log = temp_dir / "launches";
  testing::ScopedEnv launch_env{"TESSELLON_TEST_LAUNCHES", launch_log.string()};
  testing::LogCapture log;
};

struct Attack {
  std::string name;
  std::string path;
  std::string refusal;  // a log line that shows the refusal, when there is one to check
};

// Each attack runs from the page's own script, with no click. Afterwards the user clicks a link:
// that one launch, and only it, reaches the desktop.
TEST_F(HostilePageTest, WhatAPageTriesByItselfIsRefused) {
  const std::string host = https.substr(0, https.rfind(':'));
  const Attack attacks[] = {
      {"top navigation", "/top", "warning: blocked " + host + ": no click or key started it"},
      {"ten popups", "/popups", ""},
      {"a link to a new window", "/blank-target", ""},
      {"a form", "/form", "warning: blocked " + host + ": no click or key started it"},
      {"a redirect from the workbench", "/redirect",
       "warning: blocked " + host + ": no click or key started it"},
      {"a mail address", "/mail", "warning: blocked mailto://: no click or key started it"},
      {"a link from a frame", "/frame-link",
       "warning: blocked tessellon://auth: a tessellon:// link from a frame inside the page"},
      {"a mail address from a frame", "/frame-mail",
       "warning: blocked mailto://: a mail address from a frame inside the page"},
      {"the app's page in a frame and an object", "/app-frame",
       "warning: blocked tessellon-app://localhost: the app's page, asked for by another page"},
      {"the app's page in main", "/app-top",
       "warning: blocked tessellon-app://localhost: the app's page, asked for by another page"},
      {"reading the app's page", "/app-fetch", ""},
      {"a sign-in by itself", "/sign-in", "warning: ignored a sign-in link that no click started"},
  };
  for (const auto& attack : attacks) {
    SCOPED_TRACE(attack.name);
    std::filesystem::remove(launch_log);
    shell->nav.write()->last_desktop_handoff.reset();
    windows->close("main");
    spin_until([&] { return !windows->has_window("main"); });
    WebKitWebView* view = open_main(workbench->origin() + attack.path);
    ASSERT_NE(view, nullptr);
    if (!attack.refusal.empty()) {
      EXPECT_TRUE(spin_until([&] { return logged(attack.refusal); }, 5s)) << attack.refusal;
    }
    if (attack.path == "/app-fetch") {
      EXPECT_TRUE(spin_until([&] { return title(view) == "refused"; }, 5s)) << title(view);
    }
    spin_for(500ms);
    const std::string control = https + "/control";
    run_as_user(view, ("location.href = '" + control + "'; 0").c_str());
    EXPECT_EQ(launched(1), std::vector<std::string>{control});
    EXPECT_EQ(main_uri(), workbench->origin() + attack.path);
    EXPECT_TRUE(shell::lock_shell_state(*shell)->link_queue.empty());
  }
  // Another site in a frame loads there, as the frame's own page.
  EXPECT_TRUE(foreign->asked_for("/link-in-frame"));
}

TEST_F(HostilePageTest, AnotherSiteInAFrameLoadsInItsFrame) {
  WebKitWebView* view = open_main(workbench->origin() + "/frame-elsewhere");
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(spin_until([&] { return foreign->asked_for("/framed"); }, 5s));
  spin_for(300ms);
  EXPECT_TRUE(launches().empty());
  EXPECT_EQ(main_uri(), workbench->origin() + "/frame-elsewhere");
}

TEST_F(HostilePageTest, AClickOnALinkOpensTheBrowserOnceAndAMailAddressKeepsOnlyItsSubject) {
  WebKitWebView* view = open_main(workbench->origin() + "/honest");
  ASSERT_NE(view, nullptr);
  run_as_user(view, "document.getElementById('docs').click(); 0");
  ASSERT_TRUE(spin_until([&] { return shell->nav.read()->last_desktop_handoff.has_value(); }));
  run_as_user(view, "document.getElementById('docs').click(); 0");
  EXPECT_EQ(launched(1), std::vector<std::string>{https + "/docs"});
  EXPECT_TRUE(logged("warning: blocked " + https.substr(0, https.rfind(':')) +
                     ": another hand-off less than a second before"));
  spin_for(1000ms);
  run_as_user(view, "document.getElementById('mail').click(); 0");
  EXPECT_EQ(launched(2), (std::vector<std::string>{https + "/docs", "mailto:a@x?subject=Hi"}));
  EXPECT_TRUE(logged("warning: left out the fields attach, attachment of a mail address"));
  EXPECT_EQ(main_uri(), workbench->origin() + "/honest");
}

// The sign-in that a page's attack above could not start runs on a click: it waits for boot.
TEST_F(HostilePageTest, ASignInLinkRunsOnAClick) {
  WebKitWebView* view = open_main(workbench->origin() + "/honest");
  ASSERT_NE(view, nullptr);
  run_as_user(view, "document.getElementById('login').click(); 0");
  EXPECT_TRUE(spin_until([&] { return shell::lock_shell_state(*shell)->link_queue.size() == 1; }));
  EXPECT_FALSE(logged("warning: ignored a sign-in link that no click started"));
}

TEST_F(HostilePageTest, AnAddressWithAUserNameNeverReachesTheDesktop) {
  WebKitWebView* view = open_main(workbench->origin() + "/honest");
  ASSERT_NE(view, nullptr);
  const std::string with_user = "https://ann:secret@" + https.substr(8) + "/x";
  run_as_user(view, ("location.href = '" + with_user + "'; 0").c_str());
  EXPECT_TRUE(spin_until([&] {
    return logged("warning: blocked " + https.substr(0, https.rfind(':')) +
                  ": an address with a user name or password");
  }, 5s));
  run_as_user(view, "document.getElementById('control').click(); 0");
  EXPECT_EQ(launched(1), std::vector<std::string>{https + "/control"});
}

TEST_F(HostilePageTest, ADownloadLandsUnderANewNameAndTheFileThereStaysAsItWas) {
  std::filesystem::create_directories(downloads);
  std::ofstream(downloads / "report.pdf") << "my report";
  std::ofstream(downloads / "invoice.txt") << "my invoice";
  ASSERT_NE(open_main(workbench->origin() + "/downloads"), nullptr);
  EXPECT_TRUE(spin_until([&] {
    return read_file(downloads / "report (1).pdf") == "new report" &&
           read_file(downloads / "invoice (1).txt") == "new invoice";
  }, 10s));
  spin_for(300ms);
  EXPECT_EQ(read_file(downloads / "report.pdf"), "my report");
  EXPECT_EQ(read_file(downloads / "invoice.txt"), "my invoice");
  std::vector<std::string> names;
  for (const auto& file : std::filesystem::directory_iterator(downloads)) {
    names.push_back(file.path().filename());
  }
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"invoice (1).txt", "invoice.txt", "report (1).pdf",
                                             "report.pdf"}));
  EXPECT_TRUE(logged("info: saved a download as report (1).pdf"));
}

// Boot leaves `main` on the app's page and then loads the workbench: that first load gets its key.
TEST_F(HostilePageTest, TheFirstWorkbenchLoadAfterTheAppsPageIsThatPage) {
  WebKitWebView* view = open_main(app_page_url("/starting"));
  ASSERT_NE(view, nullptr);
  const std::string entry = workbench->origin() + "/?workbench=local";
  ASSERT_TRUE(windows->navigate("main", entry));
  ASSERT_TRUE(spin_until([&] { return main_uri() == entry && !webkit_web_view_is_loading(view); }));
  {
    auto nav = shell->nav.read();
    EXPECT_EQ(nav->main_page, shell::PageKind::LocalWorkbench);
    EXPECT_TRUE(std::holds_alternative<std::string>(nav->page_key));
  }
  run_as_user(view,
              "window.addEventListener('tessellon:connections', (e) => {"
              " document.title = 'editable ' + e.detail.editable; });"
              "location.href = 'tessellon://connections'; 0");
  EXPECT_TRUE(spin_until([&] { return title(view) == "editable true"; }, 5s)) << title(view);
  EXPECT_FALSE(logged("warning: ignored a connection link from outside the workbench"));
  // Going back does not bring the app's page back into `main`: only the app loads it.
  // The engine drops the link's own load a moment after its answer: the user goes back later.
  spin_for(300ms);
  run_as_user(view, "history.back(); 0");
  EXPECT_TRUE(spin_until([&] {
    return logged(
        "warning: blocked tessellon-app://localhost: the app's page, asked for by another page");
  }, 5s));
  spin_for(300ms);
  EXPECT_EQ(main_uri(), entry);
}

}  // namespace
}  // namespace tessellon::platform
