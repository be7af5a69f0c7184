// Real windows under Xvfb: the command bridge and page states reach the app's own page and
// nothing else, and the content security policy is enforced by the engine.
#include <brotli/encode.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop/window_state_file.hpp"
#include "fixtures/proc_file.hpp"
#include "e2e/loopback_server.hpp"
#include "ipc/page_assets.hpp"
#include "platform/app_origin.hpp"
#include "platform/window_set.hpp"
#include "runtime/named_lock.hpp"
#include "shell/agents/agents_commands.hpp"
#include "shell/core/page_sink.hpp"
#include "unit/log_capture.hpp"
#include "e2e/page_script.hpp"
#include "util/logging.hpp"
#include "e2e/spin.hpp"

namespace tessellon::platform {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> brotli(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                        text.size(), reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                        out.data());
  out.resize(size);
  return out;
}

std::string script_hash(std::string_view script) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(script.data()),
                    static_cast<gssize>(script.size()));
  std::array<guint8, 32> digest{};
  gsize length = digest.size();
  g_checksum_get_digest(checksum, digest.data(), &length);
  g_checksum_free(checksum);
  gchar* base64 = g_base64_encode(digest.data(), length);
  std::string hash = std::string("'sha256-") + base64 + "'";
  g_free(base64);
  return hash;
}

// Runs the main loop until `done` holds; false when `limit` passed first.
using testing::spin_for;
using testing::spin_until;

// Evaluates a script in the page's own world; the result as JSON text ("" on error).
using testing::page_json;

// A page on a loopback HTTP origin. It tries every way into the bridge it can see and reports
// what it found, and anything that reaches it later, to its own server.
constexpr std::string_view kProbePage = R"HTML(<!doctype html><html><body><script>
const report = (what) => fetch('/report?r=' + encodeURIComponent(what));
document.addEventListener('tessellon-ipc:reply', () => report('reply'));
document.addEventListener('tessellon-ipc:event', () => report('event'));
const found = [];
found.push('ipc:' + typeof window.__TESSELLON_IPC__);
found.push('deliver:' + typeof window.__tessellonDeliver);
const handlers = window.webkit && window.webkit.messageHandlers;
const port = handlers && handlers.tessellon;
found.push('handler:' + typeof port);
if (port) port.postMessage(JSON.stringify({ command: 'page_state', args: {} })).then(
  () => report('handler-answered'), () => report('handler-refused'));
document.dispatchEvent(new CustomEvent('tessellon-ipc:invoke',
  { detail: JSON.stringify({ id: 1, command: 'page_state', args: {} }) }));
try {
  window.parent.__TESSELLON_IPC__.invoke('page_state').then(
    () => report('parent-answered'), () => report('parent-refused'));
} catch (_) { found.push('parent:unreachable'); }
report(found.join(','));
</script></body></html>)HTML";

constexpr std::string_view kProbeFound =
    "ipc:undefined,deliver:undefined,handler:undefined,parent:unreachable";

// The loopback page of the probe, which reports what it found to "/report?r=...".
class ProbeServer {
 public:
  ProbeServer()
      : server_([this](SoupServerMessage* message, std::string_view path, GHashTable* query) {
          if (path == "/report") {
            const char* what =
                query ? static_cast<const char*>(g_hash_table_lookup(query, "r")) : nullptr;
            reports_.emplace_back(what ? what : "");
            soup_server_message_set_status(message, 204, nullptr);
            return;
          }
          testing::LoopbackServer::send_page(message, kProbePage);
        }) {}

  const std::string& origin() const { return server_.origin(); }
  const std::vector<std::string>& reports() const { return reports_; }
  const std::vector<std::string>& paths() const { return server_.paths(); }
  void clear() {
    reports_.clear();
    server_.clear_paths();
  }
  bool has_report(std::string_view what) const {
    return std::find(reports_.begin(), reports_.end(), what) != reports_.end();
  }

 private:
  std::vector<std::string> reports_;
  testing::LoopbackServer server_;
};

// The app's page in a small table: it pulls its state, listens for pushed ones and marks that its
// inline script ran. A second page carries the same script with one byte changed.
struct TestTable {
  explicit TestTable(const std::string& loopback) {
    const std::string boot =
        "\nwindow.pushed = [];\n"
        "window.__TESSELLON_IPC__.invoke('page_state').then((v) => { window.pulled = v; },\n"
        "  (e) => { window.pulled = 'refused: ' + e.message; });\n"
        "window.__TESSELLON_IPC__.listen('shell://page-state', (p) => window.pushed.push(p))\n"
        "  .then(() => { window.listening = true; });\n"
        "document.documentElement.dataset.boot = 'ran';\n";
    std::string tampered = boot;
    tampered[tampered.rfind("ran")] = 'R';
    document = "<!doctype html><html><head><script>" + boot +
               "</script></head><body><iframe src=\"" + loopback +
               "/probe.html?who=app-frame\"></iframe></body></html>";
    tampered_document =
        "<!doctype html><html><head><script>" + tampered + "</script></head><body></body></html>";
    own_hash = script_hash(boot);
    document_br = brotli(document);
    tampered_br = brotli(tampered_document);
    files = {{
        {"/index.html", "text/html; charset=utf-8", document_br, document.size()},
        {"/tampered.html", "text/html; charset=utf-8", tampered_br, tampered_document.size()},
    }};
    own_hashes = {own_hash};
    pages = {{{"/index.html", own_hashes}, {"/tampered.html", own_hashes}}};
    assets = ipc::PageAssets{files, {}, pages};
  }
  std::string document, tampered_document, own_hash;
  std::vector<std::uint8_t> document_br, tampered_br;
  std::array<ipc::PageAsset, 2> files;
  std::array<std::string_view, 1> own_hashes;
  std::array<ipc::PageHashes, 2> pages;
  ipc::PageAssets assets;
};

WindowSpec main_at(std::string url) {
  return WindowSpec{.label = "main", .url = std::move(url), .title = "Tessellon"};
}

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new ProbeServer();
    table = new TestTable(server->origin());
    context = webkit_web_context_new();
    register_app_origin(context, table->assets);
  }
  static void TearDownTestSuite() {
    g_object_unref(context);
    delete table;
    delete server;
  }
  void SetUp() override {
    server->clear();
    windows = make_windows();
  }
  // A window set whose app pages are answered here, each call recorded.
  std::unique_ptr<WindowSet> make_windows() {
    return std::make_unique<WindowSet>(nullptr, context, [this](PageCall call, CallReply reply) {
      calls.push_back(call.window + " " + call.command);
      if (call.command == "page_state") {
        reply.resolve(util::Json{{"view", "blank"}});
      } else {
        reply.resolve(nullptr);
      }
    });
  }
  void TearDown() override { windows.reset(); }

  void wait_for_load(WebKitWebView* view) {
    spin_until([&] { return !webkit_web_view_is_loading(view); });
  }
  bool probe_reported() {
    return spin_until([&] {
      for (const auto& r : server->reports())
        if (r.starts_with("ipc:")) return true;
      return false;
    });
  }
  inline static ProbeServer* server = nullptr;
  inline static TestTable* table = nullptr;
  inline static WebKitWebContext* context = nullptr;
  std::unique_ptr<WindowSet> windows;
  std::vector<std::string> calls;
};

TEST_F(WindowTest, TheAppPagePullsItsStateAndReceivesPushedStates) {
  auto view = windows->open(main_at(app_page_url()));
  ASSERT_TRUE(view) << view.error();
  ASSERT_TRUE(spin_until([&] { return page_json(*view, "window.listening === true") == "true"; }));
  EXPECT_EQ(page_json(*view, "window.pulled"), R"({"view":"blank"})");
  EXPECT_EQ(calls, std::vector<std::string>{"main page_state"});

  ASSERT_TRUE(windows->emit("main", shell::kPageStateEvent, R"({"view":"home","n":1})"));
  ASSERT_TRUE(spin_until([&] { return page_json(*view, "window.pushed.length") == "1"; }));
  EXPECT_EQ(page_json(*view, "window.pushed[0]"), R"({"view":"home","n":1})");
  // An event with another name reaches no page-state listener.
  ASSERT_TRUE(windows->emit("main", "shell://other", R"({"view":"x"})"));
  spin_for(300ms);
  EXPECT_EQ(page_json(*view, "window.pushed.length"), "1");
}

TEST_F(WindowTest, ALoopbackPageInMainCallsNothingAndReceivesNothing) {
  auto view = windows->open(main_at(server->origin() + "/probe.html?who=top"));
  ASSERT_TRUE(view) << view.error();
  ASSERT_TRUE(probe_reported());
  EXPECT_TRUE(server->has_report(kProbeFound));
  ASSERT_TRUE(windows->emit("main", shell::kPageStateEvent, R"({"view":"home"})"));
  spin_for(500ms);
  EXPECT_FALSE(server->has_report("event"));
  EXPECT_FALSE(server->has_report("reply"));
  EXPECT_FALSE(server->has_report("handler-answered"));
  EXPECT_TRUE(calls.empty());
  // The page cannot reach the bridge by giving itself the app's names either.
  page_json(*view,
             "window.webkit.messageHandlers.tessellon === undefined && "
             "document.dispatchEvent(new CustomEvent('tessellon-ipc:invoke', {detail: "
             "JSON.stringify({id: 2, command: 'sign_in', args: {}})}))");
  spin_for(300ms);
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(server->has_report("reply"));
}

TEST_F(WindowTest, TheAgentDockEventReachesTheWorkbenchPagesOwnListeners) {
  auto view = windows->open(main_at(server->origin() + "/probe.html?who=top"));
  ASSERT_TRUE(view) << view.error();
  ASSERT_TRUE(probe_reported());
  page_json(*view,
             "window.docked = 0; window.addEventListener('tessellon:open-agent-dock', "
             "() => { window.docked += 1; }); true");
  ASSERT_TRUE(windows->evaluate_script("main", std::string(shell::kDockEventScript)));
  EXPECT_TRUE(spin_until([&] { return page_json(*view, "window.docked") == "1"; }));
  EXPECT_FALSE(windows->evaluate_script("agents", std::string(shell::kDockEventScript)));
  spin_for(200ms);
  EXPECT_EQ(page_json(*view, "window.docked"), "1");
}

TEST_F(WindowTest, TheAppPolicyLoadsNoFrame) {
  auto view = windows->open(main_at(app_page_url()));
  ASSERT_TRUE(view) << view.error();
  ASSERT_TRUE(spin_until([&] { return page_json(*view, "window.listening === true") == "true"; }));
  wait_for_load(*view);
  spin_for(300ms);
  for (const auto& path : server->paths()) EXPECT_NE(path, "/probe.html") << "the frame loaded";
}

// Had a frame got past the policy, it still could not reach the bridge of the top document.
TEST_F(WindowTest, AFrameInsideTheAppPageCallsNothingAndReceivesNothing) {
  // A second context whose app origin answers without any policy, so the frame loads.
  struct Host {
    std::string page;
  };
  static Host host;
  host.page =
      "<!doctype html><html><body><script>window.pushed = [];"
      "window.__TESSELLON_IPC__.listen('shell://page-state', (p) => "
      "window.pushed.push(p)).then(() => { window.listening = true; });</script>"
      "<iframe src=\"" +
      server->origin() + "/probe.html?who=frame\"></iframe></body></html>";
  WebKitWebContext* open_context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(
      open_context, kAppScheme,
      [](WebKitURISchemeRequest* request, gpointer data) {
        const auto* page = static_cast<const Host*>(data);
        GInputStream* stream =
            g_memory_input_stream_new_from_data(page->page.data(), page->page.size(), nullptr);
        webkit_uri_scheme_request_finish(request, stream, page->page.size(), "text/html");
        g_object_unref(stream);
      },
      &host, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(open_context), kAppScheme);
  {
    WindowSet open_windows(nullptr, open_context, [this](PageCall call, CallReply reply) {
      calls.push_back(call.window + " " + call.command);
      reply.resolve(util::Json{{"view", "blank"}});
    });
    auto view = open_windows.open(main_at(app_page_url()));
    ASSERT_TRUE(view) << view.error();
    ASSERT_TRUE(probe_reported());
    EXPECT_TRUE(server->has_report(kProbeFound));
    ASSERT_TRUE(
        spin_until([&] { return page_json(*view, "window.listening === true") == "true"; }));
    ASSERT_TRUE(open_windows.emit("main", shell::kPageStateEvent, R"({"view":"home"})"));
    ASSERT_TRUE(spin_until([&] { return page_json(*view, "window.pushed.length") == "1"; }));
    spin_for(300ms);
    EXPECT_FALSE(server->has_report("event"));
    EXPECT_FALSE(server->has_report("reply"));
    EXPECT_FALSE(server->has_report("parent-answered"));
    EXPECT_TRUE(calls.empty());
  }
  g_object_unref(open_context);
}

TEST_F(WindowTest, ATamperedInlineScriptDoesNotRun) {
  auto good = windows->open(main_at(app_page_url()));
  ASSERT_TRUE(good) << good.error();
  ASSERT_TRUE(spin_until(
      [&] { return page_json(*good, "document.documentElement.dataset.boot") == "\"ran\""; }));

  WindowSpec spec = main_at(std::string(kAppOrigin) + "/tampered.html");
  spec.label = "notice";
  auto tampered = windows->open(spec);
  ASSERT_TRUE(tampered) << tampered.error();
  wait_for_load(*tampered);
  ASSERT_EQ(page_json(*tampered, "location.pathname"), "\"/tampered.html\"");
  spin_for(300ms);
  EXPECT_EQ(page_json(*tampered, "document.documentElement.dataset.boot === undefined"), "true");
  EXPECT_EQ(calls, std::vector<std::string>{"main page_state"});
}

// A fault inside a window event, thrown while the shell-state lock is held, stops at the event's
// edge: it is logged, the lock stays poisoned for whoever takes it next (that is logged too), and
// the app goes on: its windows still work.
TEST_F(WindowTest, AThrowUnderTheShellStateLockInAWindowEventIsLoggedAndTheAppLives) {
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
  sink->set_pattern("%l: %v");
  logging::shared_sinks()->add_sink(sink);
  NamedMutex<int> shell_state("shell state");
  int moves = 0;
  windows->set_window_events([&](const std::string&, WindowEvent event) {
    if (event != WindowEvent::Moved) return;
    ++moves;
    auto model = shell_state.lock();
    throw std::runtime_error("a fault in the handler");
  });
  auto view = windows->open(main_at(app_page_url()));
  ASSERT_TRUE(view) << view.error();
  GtkWindow* window = windows->window("main");
  for (int i = 0; i < 4 && moves < 2; ++i) {
    gtk_window_resize(window, 600 + 40 * i, 450 + 30 * i);
    spin_until([&] { return moves > i; }, 5s);
  }
  // The page still pulls its state through the bridge.
  const bool page_works =
      spin_until([&] { return testing::page_text(*view, "window.listening === true") == "true"; });
  windows->set_window_events({});
  logging::shared_sinks()->remove_sink(sink);
  ASSERT_GE(moves, 2);
  EXPECT_TRUE(page_works);

  std::vector<std::string> lines;
  for (auto line : sink->last_formatted()) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    lines.push_back(line);
  }
  EXPECT_NE(std::find(lines.begin(), lines.end(), "error: a window event failed: a fault in the handler"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "error: a window event: the lock \"shell state\" is poisoned by an earlier failure"),
            lines.end());
  EXPECT_TRUE(shell_state.is_poisoned());
}

TEST_F(WindowTest, MainAndAgentsComeBackAsTheyWereLeftAndOtherWindowsDoNot) {
  std::string folder_template =
      (std::filesystem::temp_directory_path() / "tessellon-window-state-XXXXXX").string();
  const std::filesystem::path folder = ::mkdtemp(folder_template.data());
  const auto file = folder / desktop::kWindowStateFileName;
  const desktop::WindowState stored{
      .width = 1000, .height = 700, .position = desktop::WindowPosition{50, 60}};
  ASSERT_TRUE(desktop::save_window_states(file, {{"main", stored}}));
  windows->keep_states_in(file);

  WindowSpec spec = main_at(app_page_url());
  spec.width = 1280;
  spec.height = 800;
  ASSERT_TRUE(windows->open(spec));
  ASSERT_TRUE(windows->open(WindowSpec{.label = "settings",
                                       .url = app_page_url(),
                                       .title = "Settings",
                                       .width = 480,
                                       .height = 480}));
  GtkWindow* main_window = windows->window("main");
  int width = 0, height = 0;
  ASSERT_TRUE(spin_until([&] {
    gtk_window_get_size(main_window, &width, &height);
    return width == 1000 && height == 700;
  })) << width
      << "x" << height;
  int x = 0, y = 0;
  gtk_window_get_position(main_window, &x, &y);
  EXPECT_EQ(x, 50);
  EXPECT_EQ(y, 60);

  gtk_window_resize(main_window, 1100, 720);
  ASSERT_TRUE(spin_until([&] { return windows->kept_state("main")->width == 1100; }));
  // Maximising needs a window manager, which Xvfb has not; decorations need none.
  gtk_window_set_decorated(main_window, FALSE);
  windows->close("main");
  windows->close("settings");
  ASSERT_TRUE(spin_until([&] { return windows->window("main") == nullptr; }));
  ASSERT_TRUE(windows->save_states());

  const auto saved = desktop::load_window_states(file);
  ASSERT_TRUE(saved.contains("main"));
  EXPECT_EQ(saved.at("main").width, 1100);
  EXPECT_EQ(saved.at("main").height, 720);
  EXPECT_FALSE(saved.at("main").decorated);
  EXPECT_TRUE(saved.at("main").visible);  // closing is not hiding
  EXPECT_FALSE(saved.contains("settings"));
  std::filesystem::remove_all(folder);
}

// The lines the app logs while it lives, as "level: text".
using LogLines = testing::LogCapture;

// The engine's web processes that this test process started and that still run.
std::set<pid_t> web_processes() {
  std::set<pid_t> found;
  const pid_t self = ::getpid();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name.front()))) continue;
    // "PID (COMM) STATE PPID ...": the name may hold spaces and parentheses.
    const std::string stat = testing::read_proc_file(entry.path() / "stat");
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    if (!stat.substr(open + 1, close - open - 1).starts_with("WebKitWebProces")) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == self && state != 'Z') found.insert(std::stoi(name));
  }
  return found;
}

std::set<pid_t> added(const std::set<pid_t>& before, const std::set<pid_t>& after) {
  std::set<pid_t> out;
  std::ranges::set_difference(after, before, std::inserter(out, out.end()));
  return out;
}

bool probe_ran(const ProbeServer& probe, std::size_t times) {
  return std::ranges::count(probe.reports(), std::string(kProbeFound)) >= static_cast<long>(times);
}

// How a test ends the web process of its windows: through the engine, or by a signal to it.
enum class EndWay { EngineCall, Kill };

// A wait that takes in a new web process (or three) only ends a test that hangs.
constexpr auto kNewProcess = 60s;

// A window whose web process ended loads its page again, once, and it works: `main` on an
// outside page and `settings` on the app's page, which share one web process, so one end reaches
// both. The app's page pulls its state again.
TEST_F(WindowTest, WindowsWhoseWebProcessEndedLoadTheirPagesAgainAndTheyWork) {
  struct Row {
    const char* name;
    EndWay way;
    const char* reason;
  };
  const Row rows[] = {
      {"the engine's call", EndWay::EngineCall, "the app's call ended it"},
      {"SIGKILL to the process", EndWay::Kill, "it crashed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    windows = make_windows();
    server->clear();
    calls.clear();
    LogLines log{"%l: %v", 256};
    auto main = windows->open(main_at(server->origin() + "/probe.html?who=top"));
    ASSERT_TRUE(main) << main.error();
    auto settings =
        windows->open(WindowSpec{.label = "settings", .url = app_page_url(), .title = "Settings"});
    ASSERT_TRUE(settings) << settings.error();
    ASSERT_TRUE(spin_until([&] {
      return probe_ran(*server, 1) && page_json(*settings, "window.listening === true") == "true";
    }));
    // The windows' web process is among this test's; any other is one the engine keeps for a
    // later view or one still ending, serving no window.
    const auto ended = web_processes();
    ASSERT_FALSE(ended.empty());
    if (row.way == EndWay::EngineCall) {
      webkit_web_view_terminate_web_process(*main);
    } else {
      for (pid_t pid : ended) ::kill(pid, SIGKILL);
    }
    ASSERT_TRUE(spin_until(
        [&] {
          return probe_ran(*server, 2) && std::ranges::count(calls, "settings page_state") == 2 &&
                 page_json(*settings, "window.listening === true") == "true";
        },
        kNewProcess));
    EXPECT_EQ(page_json(*main, "location.search"), "\"?who=top\"");
    EXPECT_FALSE(added(ended, web_processes()).empty()) << "no new web process serves them";
    auto lines = log.starting("warning: the web process of");
    std::ranges::sort(lines);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         fmt::format("warning: the web process of main ended ({}); loading its "
                                     "page again",
                                     row.reason),
                         fmt::format("warning: the web process of settings ended ({}); loading "
                                     "its page again",
                                     row.reason)}));
  }
}

// A page that ends its web process at every load is loaded three times, then left, said once;
// View > Reload brings it back, and counts the ends afresh. The clock stands still: the three
// ends are within a minute however slow the machine.
TEST_F(WindowTest, APageThatEndsItsWebProcessAtEveryLoadIsLeftAfterThreeEndsUntilReload) {
  LogLines log{"%l: %v", 256};
  const auto now = std::chrono::steady_clock::now();
  windows->set_process_end_clock([now] { return now; });
  struct Ender {
    bool on = true;
    int commits = 0;
  };
  auto view = windows->open(main_at(server->origin() + "/probe.html?who=top"));
  ASSERT_TRUE(view) << view.error();
  // Held by the view's handler, which may outlive this test's body.
  auto* ender = new Ender;
  g_signal_connect_data(
      *view, "load-changed",
      G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
        auto* e = static_cast<Ender*>(data);
        if (event != WEBKIT_LOAD_COMMITTED) return;
        ++e->commits;
        if (e->on) webkit_web_view_terminate_web_process(v);
      }),
      ender, +[](gpointer data, GClosure*) { delete static_cast<Ender*>(data); }, GConnectFlags{});
  const std::string ended = "warning: the web process of main ended (the app's call ended it)";
  const std::string again = ended + "; loading its page again";
  const std::string give_up =
      ended +
      ", 3 times within a minute; its page is not loaded again by itself: View > Reload "
      "tries again";
  ASSERT_TRUE(spin_until([&] { return !log.starting(give_up).empty(); }, kNewProcess));
  spin_for(500ms);
  EXPECT_EQ(ender->commits, 3);
  EXPECT_EQ(log.starting(ended), (std::vector<std::string>{again, again, give_up}));

  ender->on = false;
  const auto reports = server->reports().size();
  windows->reload("main");
  ASSERT_TRUE(spin_until(
      [&] {
        return server->reports().size() > reports &&
               page_json(*view, "location.search") == "\"?who=top\"";
      },
      kNewProcess));
  EXPECT_EQ(ender->commits, 4);
  // Given up no longer: the next end loads the page again.
  webkit_web_view_terminate_web_process(*view);
  ASSERT_TRUE(spin_until([&] { return ender->commits == 5; }, kNewProcess));
  EXPECT_EQ(log.starting(again).size(), 3U);
  EXPECT_EQ(log.starting(give_up).size(), 1U);
}

// An end told while a window closes, or as the window set goes away (the app quits), loads nothing
// and says nothing; nor does the window set's going away itself.
TEST_F(WindowTest, AnEndAsAWindowClosesOrTheWindowSetGoesAwayLoadsNothingAndSaysNothing) {
  LogLines log{"%l: %v", 256};
  auto main = windows->open(main_at(app_page_url()));
  ASSERT_TRUE(main) << main.error();
  auto settings =
      windows->open(WindowSpec{.label = "settings", .url = app_page_url(), .title = "Settings"});
  ASSERT_TRUE(settings) << settings.error();
  ASSERT_TRUE(spin_until([&] {
    return page_json(*main, "window.listening === true") == "true" &&
           page_json(*settings, "window.listening === true") == "true";
  }));
  webkit_web_view_terminate_web_process(*main);
  windows->close("settings");
  ASSERT_TRUE(spin_until(
      [&] {
        return std::ranges::count(calls, "main page_state") == 2 &&
               page_json(*main, "window.listening === true") == "true";
      },
      kNewProcess));
  EXPECT_EQ(log.starting("warning: the web process of"),
            std::vector<std::string>{
                "warning: the web process of main ended (the app's call ended it); loading its "
                "page again"});

  webkit_web_view_terminate_web_process(*main);
  windows.reset();
  spin_for(500ms);
  // Opened again and gone with no end told.
  windows = make_windows();
  main = windows->open(main_at(app_page_url()));
  ASSERT_TRUE(main) << main.error();
  ASSERT_TRUE(spin_until([&] { return std::ranges::count(calls, "main page_state") == 3; }));
  windows.reset();
  spin_for(500ms);
  EXPECT_EQ(log.starting("warning:").size(), 1U);
  EXPECT_EQ(std::ranges::count(calls, "main page_state"), 3);
}

}  // namespace
}  // namespace tessellon::platform
