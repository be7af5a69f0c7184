// The window set's folder chooser and the hosted app's session under Xvfb: a folder chosen in a
// real GTK chooser reaches the task, and after the last sign-out the cookies that a loopback
// origin (standing in for the hosted app) set in `main` are gone.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/loopback_server.hpp"
#include "platform/window_set.hpp"
#include "runtime/glib_log_quiet.hpp"
#include "shell/core/shell.hpp"
#include "shell/navigation/accounts_peer.hpp"
#include "shell/navigation/folders_peer.hpp"
#include "unit/temp_dir.hpp"
#include "e2e/spin.hpp"

namespace tessellon::platform {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kHostedPage = "<!doctype html><html><body><p>crew</p></body></html>";

// The server and the web context last for the whole suite; each test gets its own io_context,
// shell and window set. All of it runs on the test's thread: shell tasks and GTK callbacks advance
// only while one of the spin helpers runs, so a test has to spin before it can see an effect.
class AccountWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    hosted =
        new testing::LoopbackServer([](SoupServerMessage* message, std::string_view, GHashTable*) {
          // Every path gets the same two cookies, so loading a second page replaces them and the
          // count stays at two.
          SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
          soup_message_headers_append(headers, "Set-Cookie", "session=abc; Path=/; HttpOnly");
          soup_message_headers_append(headers, "Set-Cookie", "pane=left; Path=/app");
          testing::LoopbackServer::send_page(message, kHostedPage);
        });
    // An ephemeral context keeps its cookies in memory, so no earlier run can leave any behind.
    context = webkit_web_context_new_ephemeral();
  }
  static void TearDownTestSuite() {
    g_object_unref(context);
    delete hosted;
  }
  void SetUp() override {
    // GTK's callbacks run on the default main context, so this thread takes it for the length of
    // the test and TearDown gives it back.
    ASSERT_TRUE(g_main_context_acquire(nullptr));
    windows = std::make_shared<WindowSet>(
        nullptr, context, [](PageCall, CallReply reply) { reply.reject("no commands here"); });
    // The ordinary and the blocking executor are both `io`, so there is no worker thread and work
    // meant for either waits for a spin.
    shell::ShellInit init{shell::AppHandle{io.get_executor(), io.get_executor(), "1.2.4", windows},
                          std::make_unique<shell::SettingsFile>(temp / "settings.json"),
                          shell::Settings{},
                          nullptr,
                          {"tessellon-app://localhost"},
                          std::nullopt};
    shell = shell::Shell::create(std::move(init));
  }
  void TearDown() override {
    // The shell was handed a reference to the window set, so it goes first; the spin then lets
    // callbacks still queued run while the main context is held.
    shell.reset();
    windows.reset();
    spin_for(50ms);
    ::unsetenv("TESSELLON_STANDIN_SCENARIO");
    g_main_context_release(nullptr);
  }

  // Runs the main loop and the shell's tasks until `done` holds; false when `limit` passed.
  bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
    return testing::spin_until(done, limit, &io);
  }
  void spin_for(std::chrono::milliseconds span) { testing::spin_for(span, &io); }
  // Starts a task on the shell's executor; the flag turns true when it has ended.
  std::shared_ptr<bool> start(Task<void> task) {
    // The completion handler shares ownership of the flag, so it may run after the caller dropped
    // its copy. It ignores the exception, so a task that threw counts as ended too, and tests
    // check the result separately.
    auto ended = std::make_shared<bool>(false);
    asio::co_spawn(io, std::move(task), [ended](std::exception_ptr) { *ended = true; });
    return ended;
  }
  // The visible dialog titled `title`, once it shows.
  GtkDialog* dialog_titled(const char* title) {
    // Stays null when the default limit of 15 s passes, which callers assert on.
    GtkDialog* found = nullptr;
    spin_until([&] {
      // GTK hands over the list but no references to its windows, so only the list itself is
      // freed.
      GList* all = gtk_window_list_toplevels();
      for (GList* l = all; l; l = l->next) {
        auto* w = GTK_WINDOW(l->data);
        if (GTK_IS_DIALOG(w) && gtk_widget_get_visible(GTK_WIDGET(w)) &&
            g_strcmp0(gtk_window_get_title(w), title) == 0) {
          found = GTK_DIALOG(w);
        }
      }
      g_list_free(all);
      return found != nullptr;
    });
    return found;
  }
  // The names of the cookies `main`'s web view holds, whatever their site.
  std::vector<std::string> main_cookies() {
    WebKitWebsiteDataManager* data =
        webkit_web_view_get_website_data_manager(windows->view("main"));
    // The C callback cannot capture anything, so its results and the end flag travel through the
    // user data pointer.
    struct Listing {
      bool done = false;
      std::vector<std::string> names;
    } listing;
    webkit_cookie_manager_get_all_cookies(
        webkit_website_data_manager_get_cookie_manager(data), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer out) {
          auto* l = static_cast<Listing*>(out);
          GList* cookies = webkit_cookie_manager_get_all_cookies_finish(
              WEBKIT_COOKIE_MANAGER(source), result, nullptr);
          for (GList* c = cookies; c; c = c->next) {
            // The name belongs to the cookie, so it is copied before the whole list is freed
            // below.
            l->names.emplace_back(soup_cookie_get_name(static_cast<SoupCookie*>(c->data)));
          }
          g_list_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
          l->done = true;
        },
        &listing);
    spin_until([&] { return listing.done; });
    return listing.names;
  }

  inline static testing::LoopbackServer* hosted = nullptr;
  inline static WebKitWebContext* context = nullptr;
  // Declared ahead of the window set and the shell, and so destroyed after them, because the shell
  // holds executors of it.
  asio::io_context io;
  testing::TempDir temp_dir;
  // Refers into `temp_dir`, which must therefore stay declared above it.
  const std::filesystem::path& temp = temp_dir.path();
  std::shared_ptr<WindowSet> windows;
  shell::ShellRef shell;
};

TEST_F(AccountWindowTest, TheFolderChooserGivesTheChosenFolderOrNothing) {
  auto opened = windows->open(WindowSpec{.label = "main", .url = "about:blank", .title = "T"});
  ASSERT_TRUE(opened);
  shell::DialogHost& dialogs = *windows;
  const std::filesystem::path folder = temp / "site";
  std::filesystem::create_directories(folder);

  std::optional<std::filesystem::path> chosen;
  // The coroutine takes everything as parameters because the lambda object is gone after this
  // statement: parameters live on in the coroutine's frame, captures would not. `d` and `out` are
  // references to things that outlive the task.
  auto ended = start([](shell::DialogHost& d, std::optional<std::filesystem::path>& out,
                        std::filesystem::path in) -> Task<void> {
    out = co_await d.choose_folder("Open a folder", std::move(in));
  }(dialogs, chosen, temp));
  // The task has only been queued so far; the spinning in here is what runs it and brings the
  // dialog up.
  GtkDialog* chooser = dialog_titled("Open a folder");
  ASSERT_NE(chooser, nullptr);
  // It opens in the folder it was given, not on Recent.
  EXPECT_TRUE(spin_until([&] {
    // GTK returns a fresh string, or null while no folder is set, and g_free takes both. The
    // folder loads asynchronously, hence the polling.
    gchar* in = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
    const bool there = in != nullptr && temp == in;
    g_free(in);
    return there;
  }));
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(chooser)), windows->window("main"));
  EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)),
            GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  // GTK's own complaints while a path is typed stay out of the terminal while it is open.
  constexpr const char* kChooserComplaint =
      "gtk_tree_model_get_iter_first: assertion 'GTK_IS_TREE_MODEL (tree_model)' failed";
  EXPECT_TRUE(is_quieted_glib_record("Gtk", kChooserComplaint));
  gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(chooser), folder.c_str());
  // The selection takes effect asynchronously too, so accepting before the chooser reports `site`
  // could give another folder.
  spin_until([&] {
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    const bool there = name != nullptr && folder == name;
    g_free(name);
    return there;
  });
  gtk_dialog_response(chooser, GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(spin_until([&] { return *ended; }));
  EXPECT_EQ(chosen, folder);
  // The quieting may end a little after the task does, so this waits for it and the next line
  // judges the outcome.
  spin_until([&] { return !is_quieted_glib_record("Gtk", kChooserComplaint); });
  EXPECT_FALSE(is_quieted_glib_record("Gtk", kChooserComplaint));

  // A marker the second run has to overwrite: if the dismissed chooser stored nothing, the last
  // check would still find this path and fail.
  chosen = "/not/touched";
  ended = start([](shell::DialogHost& d, std::optional<std::filesystem::path>& out) -> Task<void> {
    out = co_await d.choose_folder("Open a folder", {});
  }(dialogs, chosen));
  chooser = dialog_titled("Open a folder");
  ASSERT_NE(chooser, nullptr);
  // Acts like the title bar's close button: GtkDialog answers with a delete-event response instead
  // of ACCEPT.
  gtk_window_close(GTK_WINDOW(chooser));
  ASSERT_TRUE(spin_until([&] { return *ended; }));
  EXPECT_EQ(chosen, std::nullopt);
}

TEST_F(AccountWindowTest, TheLastSignOutClearsTheHostedAppsCookiesInMain) {
  const std::filesystem::path scenario = temp / "scenario.json";
  // The stream is a temporary, closed and flushed at the end of this statement, so the file is
  // complete before the tool can read it.
  std::ofstream(scenario) << R"({"verbs": {
      "logout": {"stdout": {"signedOut": true, "remoteRevoked": true}},
      "whoami": {"stdout": {"signedIn": false}}}})";
  ::setenv("TESSELLON_STANDIN_SCENARIO", scenario.c_str(), 1);
  *shell->cli.write() = cli::CliTool{TESSELLON_STANDIN_TOOL, {}, {}, {}};
  // Makes the loopback server count as the hosted app, whose cookies the sign-out is to clear.
  shell->nav.write()->hosted_origin = hosted->origin() + "/";
  // The only organisation, which makes this sign-out the last. `Acme` comes back in the dialog's
  // title and `acme` is what run_sign_out is given.
  shell::lock_shell_state(*shell)->organisations = {{"Acme", "ada@x", "acme"}};

  auto opened = windows->open(
      WindowSpec{.label = "main", .url = hosted->origin() + "/app/home", .title = "Tessellon"});
  ASSERT_TRUE(opened);
  // Both cookies must be there first, or the empty list at the end would prove nothing.
  ASSERT_TRUE(spin_until([&] { return main_cookies().size() == 2; }));

  auto ended =
      start(shell::run_sign_out(shell, std::string("acme"), false, telemetry::SignOutVia::AppMenu));
  GtkDialog* confirm = dialog_titled("Sign out of Acme");
  ASSERT_NE(confirm, nullptr);
  gtk_dialog_response(confirm, GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(spin_until([&] { return *ended; }));
  // Checked without waiting: the cookies have to be gone by the time the task ends.
  EXPECT_TRUE(main_cookies().empty());
}

}  // namespace
}  // namespace tessellon::platform
