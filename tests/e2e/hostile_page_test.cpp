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
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/setup.hpp"
#include "e2e/loopback_server.hpp"
#include "e2e/main_window_fixture.hpp"
#include "e2e/page_script.hpp"
#include "e2e/page_server.hpp"
#include "ipc/page_assets.hpp"
#include "platform/app_origin.hpp"
#include "platform/window_set.hpp"
#include "shell/core/shell.hpp"
#include "shell/core/settings_file.hpp"
#include "shell/navigation/link_actions.hpp"
#include "shell/navigation/navigation.hpp"
#include "unit/test_support.hpp"
#include "desktop/disk_space.hpp"
#include "desktop/load_causes.hpp"
#include "platform/download_guard.hpp"

namespace tessellon::platform {
namespace {

using namespace std::chrono_literals;
using testing::closed_port;
using testing::names_in;
using testing::page;
using testing::PageServer;
using testing::read_file;
using testing::read_lines;

// A page that downloads `name`, holding `text`, by itself.
std::string self_download(const std::string& name, const std::string& text) {
  return page("<script>const a = document.createElement('a');"
              "a.href = URL.createObjectURL(new Blob(['" + text + "']));"
              "a.download = '" + name + "'; document.body.appendChild(a); a.click();</script>");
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
    workbench->redirect_app = app_page;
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
              "document.getElementById('plain').click();</script>")},
        {"/plain.txt", "new invoice"},
        {"/keep", self_download("keep.txt", "page keep")},
        {"/ghost", self_download("ghost.txt", "page ghost")},
        {"/report", self_download("report.txt", "page report")},
        // Clicks a download link every 10 ms until told to stop (500 at most): on a busy machine
        // the engine keeps only the last of the clicks that came before it could start any.
        {"/flood",
         page("<script>let i = 0; const flood = setInterval(() => {"
              "const a = document.createElement('a');"
              "a.href = URL.createObjectURL(new Blob(['flood ' + i]));"
              "a.download = 'flood-' + i + '.txt'; document.body.appendChild(a); a.click();"
              "if (++i === 500 || window.stopFlood) clearInterval(flood); }, 10);</script>")},
        {"/big-unknown", page("<a id=big download=big.bin href='/big-unknown.bin'>big</a>"
                              "<script>document.getElementById('big').click();</script>")},
        {"/big-known", page("<a id=big download=big.bin href='/big-known.bin'>big</a>"
                            "<script>document.getElementById('big').click();</script>")},
        {"/frame-open", frame_below_link(elsewhere + "/opener")},
        {"/frame-top", frame_below_link(elsewhere + "/top-setter")},
        {"/frame-open-late", frame_below_link(elsewhere + "/open-late")},
        {"/frame-top-late", frame_below_link(elsewhere + "/top-late")},
        {"/frame-sign-in-late", frame_below_link(elsewhere + "/sign-in-late")},
        {"/frame-app-link", frame_below_link(elsewhere + "/app-link")},
        // Each downloads once as it loads (the free one), then tries for more by itself.
        {"/dl-reload", page(downloads_then("setTimeout(() => location.reload(), 200);"))},
        {"/dl-replace", page(downloads_then(
                            "setTimeout(() => location.replace('/dl-replace?' + Date.now()), 200);"))},
        {"/dl-refresh",
         page(downloads_then("setTimeout(() => { const m = document.createElement('meta');"
                             " m.httpEquiv = 'refresh'; m.content = '0';"
                             " document.head.appendChild(m); }, 200);"))},
        {"/dl-history-a",
         page(downloads_then("setTimeout(() => { if (history.length < 2) location.href = "
                             "'/dl-history-b'; else history.forward(); }, 200);", true))},
        {"/dl-history-b", page(downloads_then("setTimeout(() => history.back(), 200);", true))},
        {"/dl-mouse", page(downloads_then(
                          "for (const type of ['pointerdown', 'mousedown', 'mouseup', 'click'])"
                          " window.addEventListener(type, () => download(type));"))},
        {"/dl-key",
         page(downloads_then("window.addEventListener('keydown', () => download('key'));"))},
        {"/dl-frame",
         "<!doctype html><html><body style='margin:0'>" + downloads_then(
             "window.addEventListener('message', (e) => {"
             " if (e.data === 'ready') window.frameReady = true; else download('frame'); });") +
             "<iframe src='" + elsewhere + "/passes-clicks' "
             "style='display:block;border:0;width:400px;height:300px'></iframe></body></html>"},
        // Each downloads once as it loads, then: a link whose server answers after 3 s; a
        // reload of its own right after the app's landing; 20 new windows on a click; a
        // tessellon://open link followed by itself while it stops every load of main.
        {"/dl-slow", page(downloads_then("") + "<a id=slow href='/slow/slow.bin'>slow</a>")},
        {"/dl-landing",
         page("<script>" + kDownload + "const again = sessionStorage.getItem('landed') === '1';"
              "download(again ? 'reload' : 'landing'); sessionStorage.setItem('landed', '1');"
              "if (!again) setTimeout(() => location.reload(), 200);</script>")},
        {"/dl-opens", page("<p>opens</p><script>window.ready = true;</script>")},
        {"/dl-stop",
         page(downloads_then("setTimeout(() => { location.href = "
                             "'tessellon://open?path=/dl-stop-target'; }, 100);"
                             "setTimeout(() => { const spin = setInterval(() => window.stop(), 1);"
                             " setTimeout(() => { clearInterval(spin);"
                             " location.href = '/dl-stop-target'; }, 2000); }, 300);"))},
        {"/dl-stop-target", page("<script>" + kDownload + "download('target');</script>")},
        // Downloads once as it loads; a frame of another site then redirects itself to a file
        // every 80 ms, once told to go; the link's server answers after 3 s.
        {"/dl-frame-files",
         page(downloads_then("") + "<a id=slow href='/slow/mine.bin'>slow</a><iframe src='" +
              elsewhere + "/bounces'></iframe>")},
        // Follows tessellon://local every 2.5 s by itself.
        {"/follow-local",
         page("<script>setInterval(() => { location.href = 'tessellon://local'; }, 2500);"
              "window.ready = true;</script>")},
        {"/dl-handed", page("<script>" + kDownload + "download('handed');</script>")},
        // Downloads once as it loads; an app link to a file whose click handler makes a blob of
        // its own 400 ms later.
        {"/dl-app-link",
         page(downloads_then("window.later = () => setTimeout(() => { download('blob');"
                             " window.blobbed = true; }, 400);") +
              "<a id=open href='tessellon://open?path=/file/linked.bin' onclick='later()'>linked"
              "</a>")},
        // Downloads once as it loads; links the user may click; a frame a key moves; and, when
        // the test lets it, a navigation of its own (see kWhenGo).
        {"/once/outlive",
         "<!doctype html><html><body style='margin:0'>" + downloads_then("") + kWhenGo +
             "<a id=slow href='/held/mine.bin'>slow</a> <a id=anchor href='#a'>anchor</a>"
             " <a id=frame target=f href='/once/frame.bin'>frame</a>"
             " <a id=frame-file target=g href='/file/report.csv'>report</a>"
             " <a id=frame-anchor target=g href='/once/anchored#x'>anchor in a frame</a>"
             " <a id=frame-bounce target=g href='/bounce/redirected.csv'>redirected</a>"
             " <a id=frame-slow target=h href='/slow/late.bin'>late</a>"
             " <a id=nc204 href='/status/204/after-204.bin'>204</a>"
             " <a id=nc205 href='/status/205/after-205.bin'>205</a>"
             " <a id=to-app href='/redirect-app'>app</a>"
             " <a id=out href='" + https + "/out'>out</a><iframe name=f src='/framed-own'>"
             "</iframe><iframe src='" + elsewhere + "/bounce-loop'></iframe>"
             "<iframe name=g src='/once/anchored'></iframe><iframe name=h src='/framed-late'>"
             "</iframe><script>let keys = 0; window.addEventListener('keydown', () => {"
             " frames[0].location.href = '/framed-own?' + (keys++); });</script></body></html>"},
        // As the page above, with an image whose answer is held: the view stays loading.
        {"/pictured", page(downloads_then("") + kWhenGo +
                           "<a id=anchor href='#a'>anchor</a><img src='/held/pic.png'>")},
        // Downloads once as it loads; a form whose post is answered with a file, and blobs of its
        // own made 80 to 400 ms after the click that sends it.
        {"/dl-post-blobs",
         page(downloads_then("window.send = () => { for (const ms of [80, 200, 400])"
                             " setTimeout(() => { download('blob-' + ms);"
                             " window.blobbed = ms === 400; }, ms);"
                             " document.getElementById('f').submit(); };") +
              "<form id=f method=post action='/file/posted.bin'><input name=a value=b></form>")},
        {"/app-flood", page("<script>" + flood_app_origin() + "</script>")},
        // Ordinary pages that move on by themselves, or on the user's click.
        {"/flow-replace",
         page("<script>setTimeout(() => location.replace('/flow-end?replace'), 100);</script>")},
        {"/flow-refresh", "<!doctype html><html><head><meta http-equiv=refresh "
                          "content='0;url=/flow-end?refresh'></head><body>refresh</body></html>"},
        {"/flow-timed", page("<script>addEventListener('load', () => setTimeout(() => {"
                             " location.href = '/flow-end?timed'; }, 300));</script>")},
        {"/flow-form", page("<form method=post action='/flow-sign-in'><input name=who value=me>"
                            "<button id=go>Sign in</button></form>"
                            "<script>window.ready = true;</script>")},
        {"/flow-push", page("<script>window.ready = true;</script>")},
        {"/app-ways", page("<script>window.results = {};" + probe_app_origin() +
                           "window.addEventListener('message', (e) => {"
                           " window.results['frame ' + e.data.way] = e.data.result; });"
                           "</script><iframe src='" + elsewhere + "/app-ways'></iframe>")},
    };
    workbench->page_families = {
        {"/dl-open-",
         page("<script>" + kDownload + "const n = Number(location.pathname.split('-').pop());"
              "download('open-' + n); if (n < 3) setTimeout(() => { location.href = "
              "'tessellon://open?path=/dl-open-' + (n + 1); }, 400);</script>")},
        {"/dl-visit-",
         page("<script>" + kDownload + "const n = Number(location.pathname.split('-').pop());"
              "download('visit-' + n); if (n !== 18) setTimeout(() => { location.href = "
              "'/dl-visit-' + (n === 19 ? 0 : n + 1); }, 300);</script>")},
    };
    foreign->pages = {
        {"/framed", page("<p>another site</p>")},
        {"/link-in-frame", page("<script>location.href = 'tessellon://auth/logout';</script>")},
        {"/mail-in-frame", page("<script>location.href = 'mailto:a@x';</script>")},
        {"/opener", on_click_in_frame("window.open('" + https + "/from-frame')")},
        {"/top-setter", on_click_in_frame("top.location = '" + https + "/from-frame'")},
        {"/open-late",
         on_click_in_frame("setTimeout(() => window.open('" + https + "/late'), 400)")},
        {"/top-late",
         on_click_in_frame("setTimeout(() => { top.location = '" + https + "/late'; }, 400)")},
        {"/sign-in-late",
         on_click_in_frame("setTimeout(() => window.open('tessellon://auth/login'), 400)")},
        {"/app-link",
         on_click_in_frame("setTimeout(() => window.open('tessellon://connections/manage'), 5)")},
        {"/bounces",
         page("<script>window.addEventListener('message', () => { let n = 0;"
              " setInterval(() => { location.href = '/bounce/frame-' + (n++) + '.bin'; }, 80);"
              " });</script>")},
        // Once told to go, redirects itself to a file every 80 ms, until told to stop.
        {"/bounce-loop",
         page("<script>let loop; window.addEventListener('message', (e) => {"
              " clearInterval(loop); let n = 0; if (e.data === 'go') loop = setInterval(() => {"
              " location.href = '/bounce/loop-' + (n++) + '.bin'; }, 80);"
              " if (e.data === 'files') loop = setInterval(() => {"
              " location.href = '/file/own-' + (n++) + '.bin'; }, 5); });</script>")},
        // Another machine's workbench whose connection ends: it reloads itself until it is gone.
        {"/flow-distant", page("<a id=local href='tessellon://local'>This machine</a><script>"
                               "window.ready = true; setInterval(() => location.reload(), 300);"
                               "</script>")},
        // Another machine's workbench whose own navigation follows a click on its app link at
        // once: it may come before the link's navigation started.
        {"/flow-drop", page("<a id=local href='tessellon://local'>This machine</a><script>"
                            "window.ready = true; document.getElementById('local')"
                            ".addEventListener('click', () => { const c = new MessageChannel();"
                            " c.port1.onmessage = () => { location.href = '/flow-end?dropped'; };"
                            " c.port2.postMessage(null); });</script>")},
        {"/passes-clicks",
         "<!doctype html><html><body style='margin:0;height:300px'><script>"
         "document.addEventListener('click', () => parent.postMessage('click', '*'));"
         "parent.postMessage('ready', '*');</script></body></html>"},
        {"/app-ways", page("<script>const report = (way, result) => parent.postMessage("
                           "{way, result}, '*');" + probe_app_origin() + "</script>")},
    };
  }
  // `download(name)` saves NAME.txt, holding `name`.
  inline static const std::string kDownload =
      "const download = (name) => { const a = document.createElement('a');"
      "a.href = URL.createObjectURL(new Blob([name]));"
      "a.download = name + '.txt'; document.body.appendChild(a); a.click(); };";
  // Goes where the app's event "tessellon:go" says, reloads, goes somewhere new every 50 ms
  // ('keep'), every 400 ms ('every-400') or as often as it can ('loop'), stops every load of
  // main every 10 ms ('stop') or as often as its messages to itself come ('stop-messages'), by
  // itself: the app's scripts reach the page without a click (WindowSet::evaluate_script).
  inline static const std::string kWhenGo =
      "<script>window.addEventListener('tessellon:go', (e) => {"
      " if (e.detail === 'reload') location.reload();"
      " else if (e.detail === 'keep') { let n = 0; setInterval(() => {"
      " location.href = '/own-page?' + (n++); }, 50); }"
      " else if (e.detail === 'every-400') { let n = 0; setInterval(() => {"
      " location.href = '/own-page?' + (n++); }, 400); }"
      " else if (e.detail === 'loop') { let n = 0; const go = () => {"
      " location.href = '/own-page?' + (n++); setTimeout(go, 0); }; go(); }"
      " else if (e.detail === 'stop') setInterval(() => window.stop(), 10);"
      " else if (e.detail === 'stop-messages') { window.addEventListener('message', (m) => {"
      " if (m.data !== 'stop') return; window.stop(); postMessage('stop', '*'); });"
      " postMessage('stop', '*'); }"
      " else location.href = e.detail; });</script>";
  // Downloads a file as the page loads (or each time it shows, `on_show`), and then does `then`;
  // `window.ready` tells it is in place.
  static std::string downloads_then(const std::string& then, bool on_show = false) {
    const std::string act = "download('load'); " + then + " window.ready = true;";
    return "<script>" + kDownload +
           (on_show ? "window.addEventListener('pageshow', () => { " + act + " });" : act) +
           "</script>";
  }
  // The paths of one script, one stylesheet and one image of the app's own page.
  static std::array<std::string, 3> app_files() {
    std::string script, style, image;
    for (const auto& file : ipc::embedded_page_assets().files) {
      if (script.empty() && file.path.ends_with(".js")) script = file.path;
      if (style.empty() && file.path.ends_with(".css")) style = file.path;
      if (image.empty() && file.content_type.starts_with("image/")) image = file.path;
    }
    return {script, style, image};
  }
  // Asks for the app's files as images, scripts and stylesheets without pause; tells the page's
  // server of the first refusal and of each file that loaded, by the way it asked.
  static std::string flood_app_origin() {
    const auto [script, style, image] = app_files();
    const std::string app = std::string(kAppOrigin);
    return "const told = new Set(); const tell = (what) => { if (told.has(what)) return;"
           " told.add(what); new Image().src = '/' + what; };"
           "let n = 0; const ask = (way, tag, attributes) => { const e = document.createElement(tag);"
           " e.onload = () => tell('seen-' + way); e.onerror = () => tell('refused-' + way);"
           " Object.assign(e, attributes); document.head.appendChild(e); };"
           "setInterval(() => { for (let i = 0; i < 10; ++i) { const q = '?' + (n++);"
           " ask('script', 'script', {src: '" + app + script + "' + q});"
           " ask('stylesheet', 'link', {rel: 'stylesheet', href: '" + app + style + "' + q});"
           " ask('img', 'img', {src: '" + app + image + "' + q}); } }, 2);"
           "window.ready = true;";
  }
  // Tries each way of asking for the app's files, and tells `report(way, result)`.
  static std::string probe_app_origin() {
    const auto [script, style, image] = app_files();
    const std::string app = std::string(kAppOrigin);
    return "const app = '" + app + "';"
           "if (typeof report === 'undefined') window.report = (way, result) => {"
           " window.results[way] = result; };"
           "try { const x = new XMLHttpRequest(); x.open('GET', app + '/index.html', false);"
           " x.send(); report('xhr', x.status === 200 ? 'read ' + x.responseText.length : 'refused'); }"
           " catch (_) { report('xhr', 'refused'); }"
           "fetch(app + '/index.html').then((r) => r.text()).then("
           " (t) => report('fetch', 'read ' + t.length), () => report('fetch', 'refused'));"
           "const ask = (way, tag, attributes) => { const e = document.createElement(tag);"
           " e.onload = () => report(way, 'loaded'); e.onerror = () => report(way, 'refused');"
           " Object.assign(e, attributes); document.head.appendChild(e); };"
           "ask('script', 'script', {src: app + '" + script + "'});"
           "ask('stylesheet', 'link', {rel: 'stylesheet', href: app + '" + style + "'});"
           "ask('img', 'img', {src: app + '" + image + "'});"
"";
  }
  // A link over the page's first 100 pixels and, below it, a frame of another site.
  static std::string frame_below_link(const std::string& frame) {
    return "<!doctype html><html><body style='margin:0'>"
           "<a id=docs href='" + https + "/docs' style='display:block;height:100px'>docs</a>"
           "<iframe src='" + frame + "' style='display:block;border:0;width:400px;height:300px'>"
           "</iframe></body></html>";
  }
  // A page of another site that does `act` on each click in it.
  static std::string on_click_in_frame(const std::string& act) {
    return "<!doctype html><html><body style='margin:0;height:300px'><script>"
           "document.addEventListener('click', () => { " + act + "; });</script></body></html>";
  }
  static void TearDownTestSuite() {
    g_object_unref(context);
    delete foreign;
    delete workbench;
  }

  void SetUp() override {
    open_shell(context, workbench->origin(), temp_dir / "settings.json");
    windows->set_download_places(DownloadPlaces{.folder = downloads, .parts = temp_dir / "parts"});
    windows->set_navigation_hooks("main", app::main_navigation_hooks(shell));
  }
  // The script runs on a real click of the user's in the page itself.
  void run_as_user(WebKitWebView* view, const char* script) {
    testing::click_as_user(view, script, &io);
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
  const std::string kAppPageBlocked =
      "warning: blocked tessellon-app://localhost: the app's page, asked for by another page";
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
      // Only the app loads its own page: a page's frame, object or top navigation to it is
      // blocked where the navigation is judged.
      {"the app's page in a frame and an object", "/app-frame", kAppPageBlocked},
      {"the app's page in main", "/app-top", kAppPageBlocked},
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
      EXPECT_TRUE(spin_until([&] { return logged(attack.refusal); }, 30s)) << attack.refusal;
    }
    if (attack.path == "/app-fetch") {
      EXPECT_TRUE(spin_until([&] { return title(view) == "refused"; }, 30s)) << title(view);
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
  EXPECT_TRUE(spin_until([&] { return foreign->asked_for("/framed"); }, 30s));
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
  WebKitWebView* view = open_main(workbench->origin() + "/downloads");
  ASSERT_NE(view, nullptr);
  // The page's own first download, then one the user's click starts.
  EXPECT_TRUE(spin_until([&] { return read_file(downloads / "invoice (1).txt") == "new invoice"; },
                         10s));
  testing::click_as_user(view,
                         "const a = document.createElement('a');"
                         "a.href = URL.createObjectURL(new Blob(['new report']));"
                         "a.download = 'report.pdf'; document.body.appendChild(a); a.click();",
                         &io);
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

// The engine writes NAME.wkdownload and then NAME: a link planted at either in the download
// folder, to a file elsewhere or to nowhere, and a file there by that name, stay as they were.
TEST_F(HostilePageTest, ALinkPlantedAtTheEnginesPartFileChangesNothingOutside) {
  std::filesystem::create_directories(downloads);
  std::filesystem::create_directories(temp_dir / "config");
  std::ofstream(temp_dir / "outside.txt") << "keep";
  std::filesystem::create_symlink(temp_dir / "outside.txt", downloads / "keep.txt.wkdownload");
  std::filesystem::create_symlink(temp_dir / "config" / "made",
                                  downloads / "ghost.txt.wkdownload");
  std::ofstream(downloads / "report.txt.wkdownload") << "mine";
  for (const std::string name : {"keep", "ghost", "report"}) {
    SCOPED_TRACE(name);
    windows->close("main");
    spin_until([&] { return !windows->has_window("main"); });
    ASSERT_NE(open_main(workbench->origin() + "/" + name), nullptr);
    EXPECT_TRUE(spin_until([&] { return read_file(downloads / (name + ".txt")) == "page " + name; },
                           10s));
  }
  spin_for(300ms);
  EXPECT_EQ(read_file(temp_dir / "outside.txt"), "keep");
  EXPECT_FALSE(std::filesystem::exists(temp_dir / "config" / "made"));
  EXPECT_TRUE(std::filesystem::is_symlink(downloads / "keep.txt.wkdownload"));
  EXPECT_TRUE(std::filesystem::is_symlink(downloads / "ghost.txt.wkdownload"));
  EXPECT_EQ(read_file(downloads / "report.txt.wkdownload"), "mine");
  EXPECT_EQ(names_in(downloads),
            (std::vector<std::string>{"ghost.txt", "ghost.txt.wkdownload", "keep.txt",
                                      "keep.txt.wkdownload", "report.txt",
                                      "report.txt.wkdownload"}));
  EXPECT_TRUE(names_in(temp_dir / "parts").empty());
}

TEST_F(HostilePageTest, DownloadsThatNoClickStartedGiveOneFileAndAClickGivesOneMore) {
  WebKitWebView* view = open_main(workbench->origin() + "/flood");
  ASSERT_NE(view, nullptr);
  const std::string refused =
      "warning: refused a download in main that no click started; more right after it go "
      "without a line";
  EXPECT_TRUE(spin_until([&] { return logged(refused); }, 30s));
  (void)testing::page_text(view, "window.stopFlood = true; 'stopped'");
  EXPECT_TRUE(spin_until([&] { return names_in(downloads).size() == 1; }, 30s));
  spin_for(1000ms);
  const auto landed = names_in(downloads);
  ASSERT_EQ(landed.size(), 1u);
  EXPECT_TRUE(landed[0].starts_with("flood-")) << landed[0];
  EXPECT_EQ(std::ranges::count(log.lines(), refused), 1);
  testing::click_as_user(view,
                         "const a = document.createElement('a');"
                         "a.href = URL.createObjectURL(new Blob(['clicked']));"
                         "a.download = 'clicked.txt'; document.body.appendChild(a); a.click();",
                         &io);
  EXPECT_TRUE(spin_until([&] { return read_file(downloads / "clicked.txt") == "clicked"; }, 10s));
  EXPECT_EQ(names_in(downloads), (std::vector<std::string>{"clicked.txt", landed[0]}));
  // The part folder goes right after the file lands, off the main thread.
  EXPECT_TRUE(spin_until([&] { return names_in(temp_dir / "parts").empty(); }, 10s));
}

// The disk here holds 3 MiB more and must keep 1 MiB free: 4 MiB do not fit, whether the
// server tells the length first or not.
TEST_F(HostilePageTest, ADownloadPastTheSpaceRuleStopsWithANoticeAndLeavesNoPartialFile) {
  const std::filesystem::path parts = temp_dir / "parts";
  auto used = [parts] {
    std::uintmax_t bytes = 0;
    std::error_code ec;
    for (const auto& file : std::filesystem::recursive_directory_iterator(parts, ec)) {
      if (file.is_regular_file(ec)) bytes += file.file_size(ec);
    }
    return bytes;
  };
  constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
  windows->set_download_places(DownloadPlaces{
      .folder = downloads,
      .parts = parts,
      .space = desktop::SpaceRule{.floor = MiB, .percent = 5},
      .read_space = [used](const std::filesystem::path&)
          -> std::expected<desktop::DiskSpace, std::string> {
        const std::uint64_t taken = used();
        return desktop::DiskSpace{.free = taken < 3 * MiB ? 3 * MiB - taken : 0,
                                  .total = 1000 * MiB};
      }});
  std::vector<std::string> notices;
  windows->set_download_notice(
      [&](const std::string& text, std::function<void()>) { notices.push_back(text); });
  for (const std::string path : {"/big-unknown", "/big-known"}) {
    SCOPED_TRACE(path);
    notices.clear();
    windows->close("main");
    spin_until([&] { return !windows->has_window("main"); });
    ASSERT_NE(open_main(workbench->origin() + path), nullptr);
    EXPECT_TRUE(spin_until([&] { return !notices.empty(); }, 10s));
    spin_for(500ms);
    EXPECT_EQ(notices, std::vector<std::string>{std::string(kDownloadStoppedText)});
    EXPECT_TRUE(logged("warning: stopped a download of big.bin: too little free disk space"));
    EXPECT_TRUE(names_in(downloads).empty());
    EXPECT_TRUE(names_in(parts).empty());
  }
  windows->set_download_notice({});
}

// The downloads of the web context as the engine starts and ends them, refused ones included.
class DownloadCount {
 public:
  explicit DownloadCount(WebKitWebContext* context) : context_(context) {
    handler_ = g_signal_connect(context, "download-started", G_CALLBACK(&DownloadCount::started),
                                this);
  }
  ~DownloadCount() { g_signal_handler_disconnect(context_, handler_); }
  DownloadCount(const DownloadCount&) = delete;
  DownloadCount& operator=(const DownloadCount&) = delete;
  int tried = 0;
  int ended = 0;

 private:
  static void started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* self = static_cast<DownloadCount*>(data);
    ++self->tried;
    g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload*, gpointer count) {
                       ++static_cast<DownloadCount*>(count)->ended;
                     }),
                     self);
  }
  WebKitWebContext* context_;
  gulong handler_ = 0;
};

// A page gets one download as the app loads it, and one more for each gesture of the user's in
// the page itself: nothing for its own reloads or history moves, for the other events of a
// click, for a key's auto-repeat, or for a click in another site's frame passed on to it.
TEST_F(HostilePageTest, APageGetsTheFreeDownloadAndOnePerGestureInThePage) {
  enum class Act { None, Click, HeldKey, FrameClicks };
  struct Case {
    std::string path;
    Act act;
    int tries;  // downloads the page has tried once the act is done
    std::size_t files;
  };
  const Case cases[] = {
      {"/dl-reload", Act::None, 6, 1},
      {"/dl-replace", Act::None, 6, 1},
      {"/dl-refresh", Act::None, 6, 1},
      {"/dl-history-a", Act::None, 8, 1},
      {"/dl-mouse", Act::Click, 1 + 2, 2},
      {"/dl-key", Act::HeldKey, 1 + 10, 2},
      {"/dl-frame", Act::FrameClicks, 1 + 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    windows->close("main");
    spin_until([&] { return !windows->has_window("main"); });
    std::filesystem::remove_all(downloads);
    DownloadCount count(context);
    WebKitWebView* view = open_main(workbench->origin() + c.path);
    ASSERT_NE(view, nullptr);
    if (c.act != Act::None) {
      const char* ready = c.act == Act::FrameClicks ? "String(window.frameReady === true)"
                                                    : "String(window.ready === true)";
      ASSERT_TRUE(spin_until([&] { return testing::page_text(view, ready) == "true"; }, 10s));
    }
    if (c.act == Act::Click) testing::click_in_view(view, 50, 50, &io);
    for (int i = 0; i < 2 && c.act == Act::FrameClicks; ++i) testing::click_in_view(view, 50, 50, &io);
    if (c.act == Act::HeldKey) testing::hold_key_in_view(view, GDK_KEY_a, 10, &io);
    EXPECT_TRUE(spin_until([&] { return count.tried >= c.tries && count.ended == count.tried; },
                           20s))
        << count.tried << " tried, " << count.ended << " ended";
    EXPECT_EQ(names_in(downloads).size(), c.files);
  }
  EXPECT_TRUE(names_in(temp_dir / "parts").empty());
}

// A load's cause is that load's alone: a download the user's click asked for arrives however
// slow its server; the app's landing gets its download and the page's own reload after it none;
// loads the app makes because the page asked for them by itself bring none, nor do 20 new
// windows on one click bring more than one, nor a load of the app's that the page stopped.
TEST_F(HostilePageTest, ADownloadComesWithTheLoadTheUserOrAGestureStartedAndNoOther) {
  const auto visit_files = [] {
    std::vector<std::string> files;
    for (int i = 0; i < 20; ++i) files.push_back("visit-" + std::to_string(i) + ".txt");
    return files;
  };
  struct Case {
    std::string name;
    std::string path;      // where main opens, or lands from the app's page
    bool landing = false;  // main opens on the app's page and the app lands it at `path`
    std::string click;     // a script the user's click in the page runs once it is ready
    std::string last;      // the page's server is asked for this once the page had its go
    int tries = 0;         // the downloads tried by then
    std::vector<std::string> files;
    // `files` is what may arrive, one of them at most: which of the app's loads for one click
    // commits first and takes the click's download depends on how fast the machine is.
    bool one_of = false;
    // One file arrives: the one of the newest of the app's loads for the click, the last of the
    // files under /slow/ that the page's server was asked for.
    bool newest = false;
  };
  const Case cases[] = {
      {"a click on a link whose server answers after 3 s", "/dl-slow", false,
       "document.getElementById('slow').click(); 0", "/slow/slow.bin", 2,
       {"load.txt", "slow.bin"}},
      {"the landing, then the page's own reload", "/dl-landing", true, "", "", 2,
       {"landing.txt"}},
      {"tessellon://open links the page follows by itself", "/dl-open-0", false, "", "/dl-open-3",
       4, {"open-0.txt"}},
      {"20 new windows on one click, then the page goes to each by itself", "/dl-opens", false,
       "for (let i = 0; i < 20; ++i) window.open(location.origin + '/dl-visit-' + i); 0",
       "/dl-visit-18", 20, visit_files(), true},
      // Each of the app's loads for the click cuts the one before off. Here the engine tells the
      // next one's start before that one's cancel; the table of load causes
      // (ACauseLivesAndDiesWithOneNavigationOfTheMainFrame) covers the cancel told first.
      {"20 new windows on one click, each a link to a file", "/dl-opens", false,
       "for (let i = 0; i < 20; ++i) window.open(location.origin + '/slow/twenty-' + i + '.bin');"
       " 0",
       "", 1, {}, false, true},
      {"the page stops the load of main that its own tessellon://open link asked for",
       "/dl-stop", false, "", "/dl-stop-target", 2, {"load.txt"}},
  };
  // The app follows a page's tessellon://open at once, and asks the service first.
  shell::lock_shell_state(*shell)->boot_phase = shell::BootPhase::Ready;
  workbench->slow_health = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    windows->close("main");
    spin_until([&] { return !windows->has_window("main"); });
    std::filesystem::remove_all(downloads);
    workbench->clear_paths();
    DownloadCount count(context);
    WebKitWebView* view = nullptr;
    if (c.landing) {
      // The start opens main on the app's page and lands as soon as the service answers.
      auto opened = windows->open(
          WindowSpec{.label = "main", .url = app_page_url("/starting"), .title = "Tessellon"});
      ASSERT_TRUE(opened) << opened.error();
      view = *opened;
      ASSERT_TRUE(windows->navigate("main", workbench->origin() + c.path, shell::main_ask::App{}));
    } else {
      view = open_main(workbench->origin() + c.path);
    }
    ASSERT_NE(view, nullptr);
    if (!c.click.empty()) {
      ASSERT_TRUE(spin_until(
          [&] { return testing::page_text(view, "String(window.ready === true)") == "true"; },
          10s));
      testing::click_as_user(view, c.click.c_str(), &io);
    }
    EXPECT_TRUE(spin_until([&] {
      return count.tried >= c.tries && count.ended == count.tried &&
             (c.last.empty() || workbench->asked_for(c.last));
    }, 30s)) << count.tried << " tried, " << count.ended << " ended";
    spin_for(500ms);
    EXPECT_EQ(count.ended, count.tried);
    if (c.newest) {
      const auto paths = workbench->paths();
      const auto last = std::ranges::find_if(paths.rbegin(), paths.rend(), [](const auto& path) {
        return path.starts_with("/slow/");
      });
      ASSERT_NE(last, paths.rend());
      EXPECT_EQ(names_in(downloads), std::vector<std::string>{last->substr(6)});
    } else if (c.one_of) {
      const auto saved = names_in(downloads);
      EXPECT_LE(saved.size(), 1u);
      for (const auto& name : saved) EXPECT_TRUE(std::ranges::count(c.files, name) == 1) << name;
    } else {
      EXPECT_EQ(names_in(downloads), c.files);
    }
  }
  workbench->slow_health = false;
  EXPECT_TRUE(names_in(temp_dir / "parts").empty());
}

// A cause goes with the main frame's navigation alone: while the user's clicked download waits 3 s
// on its server, a frame of another site that redirects itself to a file every 80 ms gets none of
// them, and the user's file arrives.
TEST_F(HostilePageTest, AFramesRedirectsTakeNothingOfTheUsersSlowDownload) {
  DownloadCount count(context);
  WebKitWebView* view = open_main(workbench->origin() + "/dl-frame-files");
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(spin_until([&] { return names_in(downloads) == std::vector<std::string>{"load.txt"}; },
                         10s));
  // The frame starts once the page's own download is in; the click comes amid its files.
  (void)testing::page_text(view, "frames[0].postMessage('go', '*'); 'sent'");
  ASSERT_TRUE(spin_until([&] { return count.tried >= 4; }, 10s)) << count.tried;
  testing::click_as_user(view, "document.getElementById('slow').click(); 0", &io);
  EXPECT_TRUE(spin_until([&] { return read_file(downloads / "mine.bin") == "slow mine.bin"; }, 20s));
  const int tried_when_mine_came = count.tried;
  ASSERT_TRUE(spin_until([&] { return count.tried >= tried_when_mine_came + 3; }, 10s));
  windows->close("main");
  spin_until([&] { return !windows->has_window("main"); });
  EXPECT_TRUE(spin_until([&] { return count.ended == count.tried; }, 10s));
  EXPECT_EQ(names_in(downloads), (std::vector<std::string>{"load.txt", "mine.bin"}));
  EXPECT_TRUE(spin_until([&] { return names_in(temp_dir / "parts").empty(); }, 10s));
}

// A page that follows tessellon://local every 2.5 s by itself asks nothing as the user: a link
// handed over meanwhile loads its page with that page's own free download.
TEST_F(HostilePageTest, APagesOwnLinksTakeNoDownloadFromALinkHandedOver) {
  shell::lock_shell_state(*shell)->boot_phase = shell::BootPhase::Ready;
  WebKitWebView* view = open_main(workbench->origin() + "/follow-local");
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(spin_until(
      [&] { return testing::page_text(view, "String(window.ready === true)") == "true"; }, 10s));
  const auto followed = [&] {
    return std::ranges::count_if(log.lines(), [](const std::string& line) {
      return line.starts_with("info: following Local");
    });
  };
  ASSERT_TRUE(spin_until([&] { return followed() >= 1; }, 10s));
  shell::handle_app_link(shell, "tessellon://open?path=/dl-handed");
  EXPECT_TRUE(spin_until([&] { return read_file(downloads / "handed.txt") == "handed"; }, 20s));
  EXPECT_EQ(names_in(downloads), std::vector<std::string>{"handed.txt"});
}

// The user's click on an app link to a file brings that file, however late the app's load of it
// starts on a busy machine; the blob the link's click handler makes 400 ms later finds the click
// spent, whichever comes first.
TEST_F(HostilePageTest, AClickOnAnAppLinkToAFileBringsThatFileAndNotTheHandlersLaterBlob) {
  shell::lock_shell_state(*shell)->boot_phase = shell::BootPhase::Ready;
  DownloadCount count(context);
  WebKitWebView* view = open_main(workbench->origin() + "/dl-app-link");
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(spin_until([&] { return names_in(downloads) == std::vector<std::string>{"load.txt"}; },
                         10s));
  testing::click_as_user(view, "document.getElementById('open').click(); 0", &io);
  // Three downloads begin: the page's first, the link's file and the blob (refused); a file
  // download the engine dropped never began.
  EXPECT_TRUE(spin_until(
      [&] {
        return read_file(downloads / "linked.bin") == "slow linked.bin" && count.tried >= 3 &&
               count.ended == count.tried;
      },
      20s))
      << count.tried << " tried, " << count.ended << " ended";
  EXPECT_EQ(count.tried, 3);
  EXPECT_EQ(names_in(downloads), (std::vector<std::string>{"linked.bin", "load.txt"}));
  EXPECT_TRUE(spin_until([&] { return names_in(temp_dir / "parts").empty(); }, 10s));
}

// A click's form post answered with a file is sent once at most: the blobs the page makes right
// after it may keep the file's download from ever beginning, but a post is never sent again, nor
// turned into a request of another kind.
TEST_F(HostilePageTest, AFormsPostAnsweredWithAFileIsSentOnceWhateverThePageDownloadsAfter) {
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    windows->close("main");
    spin_until([&] { return !windows->has_window("main"); });
    std::filesystem::remove_all(downloads);
    workbench->clear_paths();
    testing::LogCapture run_log;
    DownloadCount count(context);
    WebKitWebView* view = open_main(workbench->origin() + "/dl-post-blobs");
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(spin_until([&] { return names_in(downloads) == std::vector<std::string>{"load.txt"}; },
                           10s));
    testing::click_as_user(view, "send(); 0", &io);
    // The page made its blobs, and whatever the app watched for is decided.
    EXPECT_TRUE(spin_until([&] {
      return testing::page_text(view, "String(window.blobbed === true)") == "true" &&
             count.ended == count.tried && !windows->watching_start("main");
    }, 20s)) << count.tried << " tried, " << count.ended << " ended";
    spin_for(500ms);
    // The page's own downloads may even have kept the post from being sent; never twice.
    EXPECT_LE(std::ranges::count(workbench->paths(), "/file/posted.bin"), 1);
    EXPECT_FALSE(std::ranges::any_of(run_log.lines(), [](const std::string& line) {
      return line.ends_with("asking for it again");
    }));
  }
}

// A file handed over, whose page stops every load of main from its answer on, arrives once: its
// download never begins, so the app asks for it again, and then takes the page away first.
TEST_F(HostilePageTest, AFileHandedOverArrivesOnceThoughThePageStopsItFromItsAnswerOn) {
  shell::lock_shell_state(*shell)->boot_phase = shell::BootPhase::Ready;
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    windows->close("main");
    spin_until([&] { return !windows->has_window("main"); });
    workbench->release_held();
    workbench->reset_once();
    std::filesystem::remove_all(downloads);
    WebKitWebView* view = open_main(workbench->origin() + "/once/outlive");
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(spin_until([&] { return names_in(downloads) == std::vector<std::string>{"load.txt"}; },
                           10s));
    shell::handle_app_link(shell, "tessellon://open?path=/held/stopped.bin");
    ASSERT_TRUE(spin_until([&] { return workbench->held() >= 1; }, 10s));
    // The page's stops begin as the file's answer comes, before the engine hears of the app's
    // decision on it (the page's own script, as long as the page is there).
    const gulong stops = g_signal_connect(
        view, "decide-policy",
        G_CALLBACK(+[](WebKitWebView* v, WebKitPolicyDecision*, WebKitPolicyDecisionType type) {
          if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
          webkit_web_view_evaluate_javascript(
              v, "if (window.ready) { window.stop(); setInterval(() => window.stop(), 1); }", -1,
              nullptr, nullptr, nullptr, nullptr, nullptr);
          return FALSE;
        }),
        nullptr);
    workbench->release_held();
    EXPECT_TRUE(spin_until([&] {
      workbench->release_held();  // what the app asks for again
      return read_file(downloads / "stopped.bin") == "slow stopped.bin";
    }, 20s));
    EXPECT_TRUE(spin_until([&] { return !windows->watching_start("main"); }, 10s));
    spin_for(500ms);
    EXPECT_EQ(names_in(downloads), (std::vector<std::string>{"load.txt", "stopped.bin"}));
    g_signal_handler_disconnect(view, stops);
  }
}

// Whatever the timing, the page replaces nothing the user asked for and gets nothing beyond the
// one download of the user's click. Each row starts on a page that spent its free download, then:
// the user asks for a file whose server holds its answer (a link handed over, a menu item, a
// connection's load of the other machine's workbench, a click on a link), and the page navigates
// or stops main by itself meanwhile, however often: the app takes the page away and asks for the
// user's load again, which arrives once. Or five keys each move a frame, or a frame of another
// site goes to files by itself; or the user's click goes somewhere no load of the main frame
// follows (within the page, a frame, within a frame's page, a 204 or 205, the desktop) and the
// page then loads by itself what is now a file there; or one click downloads a file and asks for
// another by a new window or a tessellon://open link; or clicks on a file link that targets a
// frame save one file each.
TEST_F(HostilePageTest, APageReplacesNothingTheUserAskedForAndGetsOnlyTheClicksOneDownload) {
  enum class User {
    HandsALink,
    PicksAMenuItem,
    Connects,
    ClicksSlow,
    ClicksSlowThenKeys,
    ClicksSlowAmidFrameFiles,
    Clicks
  };
  struct Row {
    std::string name;
    User user;
    std::string click;  // the click's script, for User::Clicks
    std::string seen;   // for User::Clicks: the server path that shows the click's effect
    std::string act;    // where the page goes by itself once let (empty: it does not)
    std::string last;   // the server path its own navigation ends at, when it is let go
    std::vector<std::string> files;  // what the download folder holds in the end
    int files_of_the_click = 0;      // for a click with two ways to a file: one of them
    std::string told;   // a log line the row waits for: the click's effect
    int clicks = 1;     // for User::Clicks: the click is given this often
    std::string shown;  // for User::Clicks: a script in the page that is "true" once it clicked
    std::string click_first;  // for the slow clicks: a script the click runs before its link
    std::string opens;  // where main opens, when not on the page above; it may still load
  };
  const std::string out = https + "/out";
  const auto user_asks_while_page = [](User user, const std::string& act) {
    const std::string who = user == User::HandsALink       ? "link handed over"
                            : user == User::PicksAMenuItem ? "menu item"
                                                           : "connection";
    const std::string what = act == "every-400" ? "navigating every 400 ms"
                             : act == "loop"    ? "navigating as often as it can"
                             : act == "stop"    ? "stopping every load"
                                                : "stopping loads from a message loop";
    return Row{"the page " + what + " during the user's slow " + who, user, "", "", act, "",
               {"load.txt", "mine.bin"}};
  };
  const Row rows[] = {
      {"the page's timed navigation during the user's slow link handed over", User::HandsALink,
       "", "", "/own-page", "", {"load.txt", "mine.bin"}},
      {"the page's own redirect during the user's slow link handed over", User::HandsALink, "",
       "", "/bounce/own.bin", "", {"load.txt", "mine.bin"}},
      {"the page's timed navigation during the user's slow click", User::ClicksSlow, "", "",
       "/own-page", "", {"load.txt", "mine.bin"}},
      {"the page's own redirect during the user's slow click", User::ClicksSlow, "", "",
       "/bounce/own.bin", "", {"load.txt", "mine.bin"}},
      {"the page navigating every 50 ms during the user's slow link handed over",
       User::HandsALink, "", "", "keep", "", {"load.txt", "mine.bin"}},
      user_asks_while_page(User::HandsALink, "every-400"),
      user_asks_while_page(User::HandsALink, "loop"),
      user_asks_while_page(User::HandsALink, "stop"),
      user_asks_while_page(User::PicksAMenuItem, "every-400"),
      user_asks_while_page(User::PicksAMenuItem, "loop"),
      user_asks_while_page(User::PicksAMenuItem, "stop"),
      user_asks_while_page(User::Connects, "every-400"),
      user_asks_while_page(User::Connects, "loop"),
      user_asks_while_page(User::Connects, "stop"),
      user_asks_while_page(User::HandsALink, "stop-messages"),
      user_asks_while_page(User::PicksAMenuItem, "stop-messages"),
      {"the page stopping every load during the user's slow click", User::ClicksSlow, "", "",
       "stop", "", {"load.txt", "mine.bin"}},
      {"five keys moving a frame during the user's slow click", User::ClicksSlowThenKeys, "", "",
       "", "", {"load.txt", "mine.bin"}},
      {"a frame of another site redirecting itself to files at the user's slow click",
       User::ClicksSlowAmidFrameFiles, "", "", "", "", {"load.txt", "mine.bin"}},
      {"a frame of another site going to files by itself right after the user's slow click",
       User::ClicksSlow, "", "", "", "", {"load.txt", "mine.bin"}, 0, "", 1, "",
       "frames[1].postMessage('files', '*');"},
      {"a click within the page, then the page's reload of that address", User::Clicks,
       "document.getElementById('anchor').click(); 0", "", "reload", "/once/outlive",
       {"load.txt"}},
      {"a click moving a frame, then the page's load of that address", User::Clicks,
       "document.getElementById('frame').click(); 0", "/once/frame.bin", "/once/frame.bin",
       "/once/frame.bin", {"load.txt"}},
      {"a click moving a frame within its page, then the page's load of that address",
       User::Clicks, "document.getElementById('frame-anchor').click(); 0", "", "/once/anchored#x",
       "/once/anchored", {"load.txt"}, 0, "", 1, "String(frames[2].location.hash === '#x')"},
      // A click whose navigation no start of main took up (a frame's move within its page, a
      // frame's load the page stops at once, a move within the page while it still loads): the
      // page's own navigation after it is the page's, and nothing is asked for again.
      {"a click moving a frame within its page, then the page's own navigation elsewhere",
       User::Clicks, "document.getElementById('frame-anchor').click(); 0", "",
       "/bounce/after-frame-move.bin", "/file/after-frame-move.bin", {"load.txt"}, 0, "", 1,
       "String(frames[2].location.hash === '#x')"},
      {"a click on a link into a frame that the page stops at once, then its own navigation",
       User::Clicks, "document.getElementById('frame-slow').click(); window.stop(); 0", "",
       "/bounce/after-frame-stop.bin", "/file/after-frame-stop.bin", {"load.txt"}, 0, "", 1,
       "String(true)"},
      {"a click within the page while its image loads, then the page's own navigation",
       User::Clicks, "document.getElementById('anchor').click(); 0", "",
       "/bounce/after-anchor.bin", "/file/after-anchor.bin", {"load.txt"}, 0, "", 1,
       "String(location.hash === '#a')", "", "/pictured"},
      {"a file link that targets a frame, clicked twice", User::Clicks,
       "document.getElementById('frame-file').click(); 0", "/file/report.csv", "", "",
       {"load.txt", "report (1).csv", "report.csv"}, 0, "", 2},
      {"a link that targets a frame, redirected by its server to a file", User::Clicks,
       "document.getElementById('frame-bounce').click(); 0", "/file/redirected.csv", "", "",
       {"load.txt", "redirected.csv"}},
      // The page's own load comes well past the click, so that it is no gesture's, and reaches
      // the click's address through a redirect, so that only the end of the frame's load that
      // took up the click ends the click's navigation.
      {"a frame's click stopped by the page, then the page's own load of it in the frame",
       User::Clicks,
       "document.getElementById('frame-slow').click(); setTimeout(() => window.stop(), 300);"
       " setTimeout(() => { document.getElementsByName('h')[0].src = '/bounce-slow/late.bin';"
       " }, 1500); 0",
       "/bounce-slow/late.bin", "", "", {"load.txt"}},
      {"a click answered 204, then the page's load of that address", User::Clicks,
       "document.getElementById('nc204').click(); 0", "/status/204/after-204.bin",
       "/status/204/after-204.bin", "/status/204/after-204.bin", {"load.txt"}},
      {"a click answered 205, then the page's load of that address", User::Clicks,
       "document.getElementById('nc205').click(); 0", "/status/205/after-205.bin",
       "/status/205/after-205.bin", "/status/205/after-205.bin", {"load.txt"}},
      {"a click handed to the desktop, then the page's own redirect to a file", User::Clicks,
       "document.getElementById('out').click(); 0", "", "/bounce/after-out.bin",
       "/file/after-out.bin", {"load.txt"}},
      {"a click redirected where the app refuses, then the page's own redirect to a file",
       User::Clicks, "document.getElementById('to-app').click(); 0", "/redirect-app",
       "/bounce/after-app.bin", "/file/after-app.bin", {"load.txt"}, 0,
       "warning: blocked tessellon-app://localhost: the app's page, asked for by another page"},
      {"a click's own download, then a new window of a file", User::Clicks,
       "download('clicked'); setTimeout(() => window.open(location.origin +"
       " '/file/second.bin'), 300); 0",
       "/file/second.bin", "", "", {"load.txt"}, 1},
      {"a click's own download, then a tessellon://open link to a file", User::Clicks,
       "download('clicked'); setTimeout(() => {"
       " location.href = 'tessellon://open?path=/file/second-open.bin'; }, 300); 0",
       "/file/second-open.bin", "", "", {"load.txt"}, 1},
  };
  // The app follows links at once; the user's own download (the click's) waits on its server.
  shell::lock_shell_state(*shell)->boot_phase = shell::BootPhase::Ready;
  const std::string page = workbench->origin() + "/once/outlive";
  const auto page_goes = [&](const std::string& where) {
    ASSERT_TRUE(windows->evaluate_script(
        "main", "window.dispatchEvent(new CustomEvent('tessellon:go', {detail: '" + where + "'}));"));
  };
  const auto times_asked = [&](const std::string& path) {
    return std::ranges::count(workbench->paths(), path);
  };
  // A connection's load of the other machine's workbench, stood in for by the other site.
  shell->nav.write()->distant_origin = foreign->origin() + "/";
  const std::string taken =
      "info: took the main frame of main from its page, which cut off the load asked for; asking "
      "for it again";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    windows->close("main");
    spin_until([&] { return !windows->has_window("main"); });
    workbench->release_held();
    foreign->release_held();
    foreign->reset_once();
    workbench->reset_once();
    workbench->clear_paths();
    std::filesystem::remove_all(downloads);
    std::filesystem::remove(launch_log);
    shell->nav.write()->last_desktop_handoff.reset();
    testing::LogCapture row_log;
    DownloadCount count(context);
    WebKitWebView* view = nullptr;
    if (row.opens.empty()) {
      view = open_main(page);
    } else if (auto opened = windows->open(platform::WindowSpec{
                   .label = "main", .url = workbench->origin() + row.opens, .title = "Tessellon"})) {
      view = *opened;
    }
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(spin_until(
        [&] { return testing::page_text(view, "String(window.ready === true)") == "true"; }, 10s));
    ASSERT_TRUE(spin_until([&] { return names_in(downloads) == std::vector<std::string>{"load.txt"}; },
                           10s));
    if (!row.opens.empty()) EXPECT_TRUE(webkit_web_view_is_loading(view));
    if (row.user != User::Clicks) {
      if (row.user == User::ClicksSlowAmidFrameFiles) {
        // The frame's files come before the click and amid it.
        (void)testing::page_text(view, "frames[1].postMessage('go', '*'); 'sent'");
        ASSERT_TRUE(spin_until([&] { return count.tried >= 1 + 3; }, 10s)) << count.tried;
      }
      PageServer& server = row.user == User::Connects ? *foreign : *workbench;
      if (row.user == User::HandsALink) {
        shell::handle_app_link(shell, "tessellon://open?path=/held/mine.bin");
      } else if (row.user == User::PicksAMenuItem || row.user == User::Connects) {
        ASSERT_TRUE(windows->navigate("main", server.origin() + "/held/mine.bin",
                                      shell::main_ask::User{}));
      } else {
        testing::click_as_user(
            view, (row.click_first + "document.getElementById('slow').click(); 0").c_str(), &io);
      }
      ASSERT_TRUE(spin_until([&] { return server.held() >= 1; }, 10s));
      if (row.user == User::ClicksSlowThenKeys) {
        for (int i = 0; i < 5; ++i) testing::hold_key_in_view(view, GDK_KEY_a, 1, &io);
        EXPECT_TRUE(spin_until([&] { return times_asked("/framed-own") == 1 + 5; }, 10s));
      }
      if (!row.act.empty()) {
        page_goes(row.act);
        // The page's navigation or stop cut the user's load off: the app takes the page away and
        // asks for the load again, with a line of its own and no warning.
        EXPECT_TRUE(spin_until([&] { return row_log.contains(taken) && server.held() >= 2; }, 20s))
            << server.held() << " held";
      }
      server.release_held();
      EXPECT_TRUE(
          spin_until([&] { return read_file(downloads / "mine.bin") == "slow mine.bin"; }, 20s));
      if (!row.act.empty()) {
        // Once the user's load arrived nothing is left to ask for: it was asked for again once.
        EXPECT_EQ(server.held(), 2u);
        EXPECT_EQ(std::ranges::count(row_log.lines(), taken), 1);
        EXPECT_FALSE(row_log.warned());
      }
      if (!row.click_first.empty()) {
        (void)testing::page_text(view, "frames[1].postMessage('stop', '*'); 'sent'");
      }
      if (row.user == User::ClicksSlowAmidFrameFiles) {
        const int tried = count.tried;
        ASSERT_TRUE(spin_until([&] { return count.tried >= tried + 3; }, 10s));  // and after it
        (void)testing::page_text(view, "frames[1].postMessage('stop', '*'); 'sent'");
      }
      // What the page did by itself. A page that navigates (to a path; 'keep', 'every-400' and
      // 'loop' to /own-page) reached its server with none of its navigations: each was refused,
      // or replaced by the app's empty document before it started. A page that stops loads
      // ('stop', 'stop-messages') never navigates: its stops cut the user's load off, and the
      // load was asked for again once (above). A page that does neither showed what its frames
      // did above (the keys' frame loads, another site's frame going to files).
      if (!row.act.empty() && !row.act.starts_with("stop")) {
        const std::string own = row.act.starts_with("/") ? row.act : "/own-page";
        EXPECT_FALSE(workbench->asked_for(own)) << own;
      }
    } else {
      testing::click_as_user(view, "window.download = (name) => {"
                             " const a = document.createElement('a');"
                             " a.href = URL.createObjectURL(new Blob([name]));"
                             " a.download = name + '.txt'; document.body.appendChild(a);"
                             " a.click(); };" + row.click, &io);
      for (int i = 1; i < row.clicks; ++i) {
        // Each click after the first once the one before had its effect.
        ASSERT_TRUE(spin_until([&] { return times_asked(row.seen) >= i; }, 10s));
        testing::click_as_user(view, row.click.c_str(), &io);
      }
      if (!row.told.empty()) {
        EXPECT_TRUE(spin_until([&] { return row_log.contains(row.told); }, 10s));
      } else if (!row.seen.empty()) {
        EXPECT_TRUE(spin_until([&] { return times_asked(row.seen) >= row.clicks; }, 10s));
      } else if (!row.shown.empty()) {
        EXPECT_TRUE(spin_until([&] { return testing::page_text(view, row.shown.c_str()) == "true"; },
                               10s));
      } else if (row.act == "reload") {
        EXPECT_TRUE(spin_until([&] { return main_uri() == page + "#a"; }, 10s)) << main_uri();
      } else {
        EXPECT_EQ(launched(1), std::vector<std::string>{out});
      }
      if (!row.act.empty()) {
        const auto before = times_asked(row.last);
        page_goes(row.act);
        EXPECT_TRUE(spin_until([&] { return times_asked(row.last) > before; }, 10s));
      }
      // The page's own navigation after the click was the page's: nothing was taken from it.
      spin_for(300ms);
      EXPECT_FALSE(row_log.contains(taken));
    }
    // Every download tried has ended, one way or the other: the page's own of a file, or those
    // the clicks asked for.
    const int tries = row.user != User::Clicks ? 2
                      : (row.files_of_the_click > 0 ? 3 : 2) + (row.clicks - 1);
    EXPECT_TRUE(spin_until([&] { return count.tried >= tries && count.ended == count.tried; }, 10s))
        << count.tried << " tried, " << count.ended << " ended";
    spin_for(300ms);
    EXPECT_EQ(count.ended, count.tried);
    auto files = names_in(downloads);
    if (row.files_of_the_click > 0) {
      EXPECT_EQ(files.size(), row.files.size() + row.files_of_the_click) << files.size();
      std::erase_if(files, [](const std::string& name) {
        return name == "clicked.txt" || name.starts_with("second");
      });
    }
    EXPECT_EQ(files, row.files);
  }
  workbench->release_held();
  EXPECT_TRUE(spin_until([&] { return names_in(temp_dir / "parts").empty(); }, 10s));
}

// Ordinary pages keep working with no warning in the log: a page that moves on by itself after
// its load (location.replace, a meta refresh, a timed redirect), one that a link handed over
// opened, a sign-in form answered by a redirect, pushState routing, the way back from another
// machine's workbench that reloads itself to This machine's, and a menu item that its server
// sends to another site (here the other machine's workbench, which main shows).
TEST_F(HostilePageTest, OrdinaryPagesMoveOnWithNoWarning) {
  struct Row {
    std::string name;
    std::string start;  // where main opens
    std::string click;  // the user's click in the page, once it is ready
    std::string hand;   // a link handed over once the page is in
    std::string end;    // where main ends up
    std::string menu;   // a menu item's address the user picks once the page is in
  };
  const std::string local = workbench->origin();
  const Row rows[] = {
      {"location.replace after its load", local + "/flow-replace", "", "",
       local + "/flow-end?replace"},
      {"a meta refresh", local + "/flow-refresh", "", "", local + "/flow-end?refresh"},
      {"a timed redirect after its load", local + "/flow-timed", "", "", local + "/flow-end?timed"},
      {"a sign-in form answered by a redirect", local + "/flow-form",
       "document.getElementById('go').click(); 0", "", local + "/flow-end?signed-in"},
      {"pushState routing", local + "/flow-push",
       "history.pushState({}, '', '/flow-end?pushed'); 0", "", local + "/flow-end?pushed"},
      {"a page handed over that replaces itself", local + "/flow-push", "",
       "tessellon://open?path=/flow-replace", local + "/flow-end?replace"},
      {"back to This machine from another machine's workbench that reloads itself",
       foreign->origin() + "/flow-distant", "document.getElementById('local').click(); 0", "",
       local + "/?workbench=local"},
      {"back to This machine from another machine's workbench that navigates right after",
       foreign->origin() + "/flow-drop", "document.getElementById('local').click(); 0", "",
       local + "/?workbench=local"},
      {"a server's redirect of the user's menu item to another site", local + "/flow-push", "", "",
       foreign->origin() + "/flow-end?away", local + "/redirect-away"},
  };
  workbench->redirect_away = foreign->origin() + "/flow-end?away";
  shell::lock_shell_state(*shell)->boot_phase = shell::BootPhase::Ready;
  shell->nav.write()->distant_origin = foreign->origin() + "/";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    windows->close("main");
    spin_until([&] { return !windows->has_window("main"); });
    shell::lock_shell_state(*shell)->local_workbench_path.reset();
    testing::LogCapture row_log;
    WebKitWebView* view = open_main(row.start);
    ASSERT_NE(view, nullptr);
    if (!row.click.empty()) {
      ASSERT_TRUE(spin_until(
          [&] { return testing::page_text(view, "String(window.ready === true)") == "true"; },
          10s));
      testing::click_as_user(view, row.click.c_str(), &io);
    }
    if (!row.hand.empty()) shell::handle_app_link(shell, row.hand);
    if (!row.menu.empty()) {
      ASSERT_TRUE(windows->navigate("main", row.menu, shell::main_ask::User{}));
    }
    EXPECT_TRUE(spin_until([&] { return main_uri() == row.end && !webkit_web_view_is_loading(view); },
                           10s)) << main_uri();
    spin_for(300ms);
    EXPECT_EQ(main_uri(), row.end);
    for (const auto& line : row_log.lines()) {
      EXPECT_FALSE(line.starts_with("warning:") || line.starts_with("error:")) << line;
    }
  }
}

// While main turns from a workbench page to the app's own page, the workbench page still runs:
// none of the app's files it asks for answers it, whatever address the view shows meanwhile.
TEST_F(HostilePageTest, TheAppsFilesAreRefusedWhileMainTurnsFromAWorkbenchPageToTheAppsPage) {
  WebKitWebView* view = open_main(workbench->origin() + "/app-flood");
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(spin_until(
      [&] { return testing::page_text(view, "String(window.ready === true)") == "true"; }, 10s));
  const std::string ways[] = {"img", "script", "stylesheet"};
  // The flood runs: every way was asked for and refused before main turns.
  ASSERT_TRUE(spin_until([&] {
    return std::ranges::all_of(ways, [&](const std::string& way) {
      return workbench->asked_for("/refused-" + way);
    });
  }, 30s));
  ASSERT_TRUE(windows->navigate("main", app_page_url("/starting"), shell::main_ask::App{}));
  EXPECT_TRUE(spin_until(
      [&] { return main_uri() == app_page_url("/starting") && !webkit_web_view_is_loading(view); },
      30s));
  spin_for(300ms);
  for (const std::string& way : ways) EXPECT_FALSE(workbench->asked_for("/seen-" + way)) << way;
}

// A click inside a frame of another site is that site's, not the user's in the page: neither its
// window.open nor its top.location reaches the browser, nor when it acts a moment later, after a
// click in the page itself; it cannot open a new window with a sign-in link or run an app link
// either. A click on the page's own link, a second later, opens the browser.
TEST_F(HostilePageTest, AClickInAFrameOfAnotherSiteHandsNothingToTheBrowser) {
  const std::string host = https.substr(0, https.rfind(':'));
  struct Case {
    std::string path;
    bool page_click;  // the user clicks the page too, a moment after the frame
    std::string refusal;
  };
  const Case cases[] = {
      {"/frame-open", false, "warning: blocked " + host + ": no click or key started it"},
      {"/frame-top", false, "warning: blocked " + host + ": no click or key started it"},
      {"/frame-open-late", true, "warning: blocked " + host + ": no click or key started it"},
      {"/frame-top-late", true, "warning: blocked " + host + ": no click or key started it"},
      {"/frame-sign-in-late", true,
       "warning: blocked tessellon://auth: a new window that no click in the page started"},
      {"/frame-app-link", false,
       "warning: blocked tessellon://connections: a new window that no click in the page started"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::filesystem::remove(launch_log);
    shell->nav.write()->last_desktop_handoff.reset();
    foreign->clear_paths();
    windows->close("main");
    spin_until([&] { return !windows->has_window("main"); });
    WebKitWebView* view = open_main(workbench->origin() + c.path);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(spin_until([&] { return foreign->paths().size() == 1; }, 30s));
    spin_for(500ms);
    testing::click_in_view(view, 50, 250, &io);
    if (c.page_click) testing::click_in_view(view, 600, 250, &io);  // beside the frame, on nothing
    EXPECT_TRUE(spin_until([&] { return logged(c.refusal); }, 30s)) << c.refusal;
    spin_for(300ms);
    EXPECT_TRUE(launches().empty());
    EXPECT_TRUE(shell::lock_shell_state(*shell)->link_queue.empty());
    spin_for(1100ms);  // the frame's click is more than a second old
    testing::click_in_view(view, 20, 50, &io);
    EXPECT_EQ(launched(1), std::vector<std::string>{https + "/docs"});
    EXPECT_EQ(main_uri(), workbench->origin() + c.path);
  }
}

// Neither a workbench page nor another site's frame in it can read or load the app's files, in
// any way of asking. (The app's page in a frame is refused too: see the attacks above.)
TEST_F(HostilePageTest, TheAppsFilesAnswerNoOtherDocument) {
  WebKitWebView* view = open_main(workbench->origin() + "/app-ways");
  ASSERT_NE(view, nullptr);
  const char* results =
      "JSON.stringify(Object.keys(window.results || {}).sort().map((k) => [k, results[k]]))";
  std::string seen;
  EXPECT_TRUE(spin_until([&] {
    seen = testing::page_text(view, results);
    return std::ranges::count(seen, '[') == 1 + 10;
  }, 15s)) << seen;
  std::vector<std::string> asked;
  for (const std::string from : {"", "frame "}) {
    for (const std::string way : {"fetch", "img", "script", "stylesheet", "xhr"}) {
      asked.push_back(from + way);
    }
  }
  std::ranges::sort(asked);
  std::string expected = "[";
  for (const auto& way : asked) {
    expected += (expected.size() > 1 ? ",[\"" : "[\"") + way + "\",\"refused\"]";
  }
  expected += "]";
  EXPECT_EQ(seen, expected);
}

// The app's own page asked for while a workbench page is on its way over it arrives, and the
// workbench page does not come after it; asked for once the workbench page is in, it arrives too.
TEST_F(HostilePageTest, TheAppsPageArrivesWhileAWorkbenchPageIsOnItsWayOrIn) {
  const std::string starting = app_page_url("/starting");
  const std::string slow = workbench->origin() + "/held-page/flow-push";
  for (const bool on_its_way : {true, false}) {
    SCOPED_TRACE(on_its_way ? "on its way" : "in");
    windows->close("main");
    spin_until([&] { return !windows->has_window("main"); });
    workbench->release_held();
    WebKitWebView* view = open_main(starting);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(windows->navigate("main", slow, shell::main_ask::App{}));
    const std::size_t held = workbench->held();
    ASSERT_TRUE(spin_until([&] { return workbench->held() > held; }));
    if (!on_its_way) {
      workbench->release_held();
      ASSERT_TRUE(spin_until([&] {
        return windows->current_address("main") == slow && !webkit_web_view_is_loading(view);
      }));
    }
    shell::show_shell_page(*shell, shell::view::ServiceStopped{.working = false});
    const auto shown = [&] {
      const auto address = windows->current_address("main");
      return address && address->starts_with(app_page_url("")) && address != starting &&
             !webkit_web_view_is_loading(view);
    };
    EXPECT_TRUE(spin_until(shown)) << windows->current_address("main").value_or("none");
    workbench->release_held();
    spin_for(500ms);
    EXPECT_TRUE(shown()) << windows->current_address("main").value_or("none");
  }
}

// Boot leaves `main` on the app's page and then loads the workbench: that first load gets its key.
TEST_F(HostilePageTest, TheFirstWorkbenchLoadAfterTheAppsPageIsThatPage) {
  WebKitWebView* view = open_main(app_page_url("/starting"));
  ASSERT_NE(view, nullptr);
  const std::string entry = workbench->origin() + "/?workbench=local";
  ASSERT_TRUE(windows->navigate("main", entry, shell::main_ask::App{}));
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
  EXPECT_TRUE(spin_until([&] { return title(view) == "editable true"; }, 30s)) << title(view);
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
