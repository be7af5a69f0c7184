// What the user or the app asked for in a real `main` under Xvfb always stands against the app's
// own rule that takes main back from a page that cut off a load: the user's cancel of a password
// prompt, their "Stay" on a page's leave prompt and their newer request are theirs, and nothing
// asks for the older load again; and the app's own page arrives however the page fights it. The
// address the app keeps for main is the page that stayed, so the app's next request for its own
// page asks main again.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/setup.hpp"
#include "e2e/main_window_fixture.hpp"
#include "e2e/page_script.hpp"
#include "e2e/page_server.hpp"
#include "ipc/page_assets.hpp"
#include "platform/app_origin.hpp"
#include "platform/window_set.hpp"
#include "shell/core/shell.hpp"
#include "shell/core/view.hpp"
#include "shell/navigation/link_actions.hpp"
#include "shell/navigation/navigation.hpp"
#include "shell/navigation/navigation_rules.hpp"
#include "unit/test_support.hpp"

namespace tessellon::platform {
namespace {

using namespace std::chrono_literals;
using testing::page;
using testing::PageServer;

constexpr const char* kTaken =
    "info: took the main frame of main from its page, which cut off the load asked for; asking "
    "for it again";

// Stands in for the user at the engine's prompts in one view: counts each prompt of a kind and
// answers it a moment later, as a person would, the way the engine's own dialog does.
class PromptAnswers {
 public:
  // `cancel` for the password prompts; `leave` for the leave prompts.
  PromptAnswers(WebKitWebView* view, bool leave) : view_(view), leave_(leave) {
    auth_ = g_signal_connect(view, "authenticate", G_CALLBACK(&PromptAnswers::on_auth), this);
    dialog_ = g_signal_connect(view, "script-dialog", G_CALLBACK(&PromptAnswers::on_dialog), this);
  }
  ~PromptAnswers() {
    g_signal_handler_disconnect(view_, auth_);
    g_signal_handler_disconnect(view_, dialog_);
  }
  PromptAnswers(const PromptAnswers&) = delete;
  PromptAnswers& operator=(const PromptAnswers&) = delete;

  // The answer to the leave prompts from now on.
  void answer_leave(bool leave) { leave_ = leave; }

  int passwords = 0;
  int leaves = 0;

 private:
  static gboolean on_auth(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer data) {
    ++static_cast<PromptAnswers*>(data)->passwords;
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 200,
        [](gpointer request) {
          webkit_authentication_request_cancel(WEBKIT_AUTHENTICATION_REQUEST(request));
          return G_SOURCE_REMOVE;
        },
        g_object_ref(request), g_object_unref);
    return TRUE;
  }
  static gboolean on_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* self = static_cast<PromptAnswers*>(data);
    if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
      return FALSE;
    }
    ++self->leaves;
    webkit_script_dialog_confirm_set_confirmed(dialog, self->leave_);
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 200,
        [](gpointer dialog) {
          webkit_script_dialog_close(static_cast<WebKitScriptDialog*>(dialog));
          return G_SOURCE_REMOVE;
        },
        webkit_script_dialog_ref(dialog),
        [](gpointer dialog) { webkit_script_dialog_unref(static_cast<WebKitScriptDialog*>(dialog)); });
    return TRUE;
  }

  WebKitWebView* view_;
  bool leave_;
  gulong auth_ = 0;
  gulong dialog_ = 0;
};

class UserAnswersTest : public testing::MainWindowFixture {
 protected:
  static void SetUpTestSuite() {
    workbench = new PageServer();
    context = webkit_web_context_new();
    register_app_origin(context, ipc::embedded_page_assets());
    workbench->pages = {
        {"/answers",
         page("<a id=password href='/password/clicked'>password</a>"
              " <a id=slow href='/held/first.bin'>slow</a> <a id=newer href='/newer'>newer</a>"
              "<script>window.ready = true;</script>")},
        {"/leave", page("<p>unsaved work</p><script>window.addEventListener('beforeunload',"
                        " (e) => { e.preventDefault(); e.returnValue = ''; });"
                        "window.ready = true;</script>")},
        // Once told, navigates as often as it can (to pages that never answer, so that it stays
        // to fight), or stops every load of main as often as its messages to itself come.
        {"/fights",
         page("<script>window.addEventListener('tessellon:go', (e) => {"
              " if (e.detail === 'loop') { let n = 0; const go = () => {"
              " location.href = '/held/own-' + (n++); setTimeout(go, 0); }; go(); }"
              " if (e.detail === 'stop-messages') { window.addEventListener('message', (m) => {"
              " if (m.data !== 'stop') return; window.stop(); postMessage('stop', '*'); });"
              " postMessage('stop', '*'); } });"
              "window.ready = true;</script>")},
    };
  }
  static void TearDownTestSuite() {
    g_object_unref(context);
    delete workbench;
  }

  void SetUp() override {
    open_shell(context, workbench->origin(), temp_dir / "settings.json");
    windows->set_download_places(
        DownloadPlaces{.folder = temp_dir / "Downloads", .parts = temp_dir / "parts"});
    windows->set_navigation_hooks("main", app::main_navigation_hooks(shell));
    shell::lock_shell_state(*shell)->boot_phase = shell::BootPhase::Ready;
  }

  // Opens main on `path` of the workbench and waits until its page is in place.
  WebKitWebView* open_page(const std::string& path) {
    windows->close("main");
    spin_until([&] { return !windows->has_window("main"); });
    workbench->release_held();
    workbench->reset_once();
    workbench->clear_paths();
    WebKitWebView* view = open_main(workbench->origin() + path);
    if (view == nullptr) return nullptr;
    EXPECT_TRUE(spin_until(
        [&] { return testing::page_text(view, "String(window.ready === true)") == "true"; }, 10s));
    return view;
  }
  // Main shows the page at `uri`, loaded, and nothing is left that could take it back: no load is
  // waiting for its start; then nothing more comes for a moment. After a Stay the engine keeps
  // the view's address at the one asked for, and the view loading, though its page stayed
  // (`stayed`): the page's own address says where it is.
  bool settles_at(WebKitWebView* view, const std::string& uri, bool stayed = false) {
    const auto shown = [&] {
      return is_app_origin(uri) ? main_uri() : testing::page_text(view, "location.href");
    };
    const bool there = spin_until(
        [&] {
          return (stayed || !webkit_web_view_is_loading(view)) &&
                 !windows->watching_start("main") && shown() == uri;
        },
        30s);
    spin_for(300ms);
    return there && shown() == uri;
  }
  void page_goes(const std::string& where) {
    ASSERT_TRUE(windows->evaluate_script(
        "main", "window.dispatchEvent(new CustomEvent('tessellon:go', {detail: '" + where + "'}));"));
  }
  std::size_t times_asked(const std::string& path) const {
    return std::ranges::count(workbench->paths(), path);
  }

  inline static PageServer* workbench = nullptr;
  inline static WebKitWebContext* context = nullptr;
  testing::TempDir temp_dir;
};

// The user cancels the password prompt of a menu item's load and of a click's: one prompt each,
// the page they were on stays, and the app asks for nothing again.
TEST_F(UserAnswersTest, APasswordPromptTheUserCancelsEndsItsLoad) {
  for (const bool click : {false, true}) {
    SCOPED_TRACE(click ? "a click on a link" : "a menu item");
    WebKitWebView* view = open_page("/answers");
    ASSERT_NE(view, nullptr);
    testing::LogCapture log;
    PromptAnswers user(view, false);
    if (click) {
      testing::click_as_user(view, "document.getElementById('password').click(); 0", &io);
    } else {
      ASSERT_TRUE(windows->navigate("main", workbench->origin() + "/password/menu",
                                    shell::main_ask::User{}));
    }
    ASSERT_TRUE(spin_until([&] { return user.passwords >= 1; }, 10s));
    EXPECT_TRUE(settles_at(view, workbench->origin() + "/answers"));
    EXPECT_EQ(user.passwords, 1);
    EXPECT_EQ(times_asked(click ? "/password/clicked" : "/password/menu"), 1u);
    EXPECT_FALSE(log.contains(kTaken));
    EXPECT_FALSE(log.warned());
  }
}

// The user picks a menu item on a page that asks before it is left: answered Stay, the page stays
// with what the user did in it, the menu item's page is never asked for, and the address the app
// keeps for main is the page's, not the menu item's, and follows the page's own moves within
// itself; answered Leave, the menu item's page arrives.
TEST_F(UserAnswersTest, TheAnswerToALeavePromptStands) {
  for (const bool leave : {false, true}) {
    SCOPED_TRACE(leave ? "Leave" : "Stay");
    WebKitWebView* view = open_page("/leave");
    ASSERT_NE(view, nullptr);
    // The page may ask once the user did something in it.
    testing::click_as_user(view, "window.work = 'typed'; 0", &io);
    testing::LogCapture log;
    PromptAnswers user(view, leave);
    ASSERT_TRUE(
        windows->navigate("main", workbench->origin() + "/target", shell::main_ask::User{}));
    ASSERT_TRUE(spin_until([&] { return user.leaves >= 1; }, 10s));
    const std::string shown = workbench->origin() + (leave ? "/target" : "/leave");
    EXPECT_TRUE(settles_at(view, shown, !leave));
    EXPECT_EQ(user.leaves, 1);
    EXPECT_EQ(times_asked("/target"), leave ? 1u : 0u);
    EXPECT_EQ(windows->current_address("main"), shown);
    if (!leave) {
      EXPECT_EQ(testing::page_text(view, "String(window.work)"), "typed");
      // The page that stayed moves within itself: that is what main shows.
      const std::string moved = workbench->origin() + "/leave/moved";
      EXPECT_EQ(
          testing::page_text(view, "history.pushState({}, '', '/leave/moved'); location.href"),
          moved);
      EXPECT_TRUE(spin_until([&] { return windows->current_address("main") == moved; }, 10s))
          << windows->current_address("main").value_or("none");
    }
    EXPECT_FALSE(log.contains(kTaken));
    EXPECT_FALSE(log.warned());
  }
}

// The app turns main to its own page (the starting page, the service-stopped notice) while it
// shows a page that moved within itself and asks before it is left. Answered Stay, the page stays
// with what the user did in it, and the address the app keeps for main is the page's; so the
// app's next request for its own page asks main again and the leave prompt comes again. Answered
// Leave that time, the app's page arrives and is what the app keeps for main.
TEST_F(UserAnswersTest, AfterAStayTheAppsNextRequestForItsPageAsksAgain) {
  struct Row {
    const char* name;
    shell::View page;
    const char* address;  // the app's page it names
  };
  const Row rows[] = {
      {"the starting page", shell::view::Starting{}, "starting"},
      {"the service-stopped notice", shell::view::ServiceStopped{}, "service-stopped"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WebKitWebView* view = open_page("/leave");
    ASSERT_NE(view, nullptr);
    testing::click_as_user(view, "window.work = 'typed'; 0", &io);
    const std::string page = workbench->origin() + "/leave/moved";
    EXPECT_EQ(testing::page_text(view, "history.pushState({}, '', '/leave/moved'); location.href"),
              page);
    EXPECT_TRUE(spin_until([&] { return windows->current_address("main") == page; }, 10s))
        << windows->current_address("main").value_or("none");
    testing::LogCapture log;
    PromptAnswers user(view, false);
    shell::show_shell_page(*shell, row.page);
    ASSERT_TRUE(spin_until([&] { return user.leaves >= 1; }, 10s));
    EXPECT_TRUE(settles_at(view, page, true));
    EXPECT_EQ(testing::page_text(view, "String(window.work)"), "typed");
    EXPECT_EQ(windows->current_address("main"), page);

    user.answer_leave(true);
    shell::show_shell_page(*shell, row.page);
    if (!spin_until([&] { return user.leaves >= 2; }, 10s)) {
      ADD_FAILURE() << "the app's next request did not ask main for its page";
      continue;
    }
    const std::string own = shell::shell_page_url(row.address);
    EXPECT_TRUE(settles_at(view, own));
    EXPECT_EQ(windows->current_address("main"), own);
    EXPECT_EQ(user.leaves, 2);
    EXPECT_FALSE(log.contains(kTaken));
    EXPECT_FALSE(log.warned());
  }
}

// The app shows its own page while main shows a workbench page (the service-stopped notice at
// work), and again once that page's load has started (the restart failed): the app's page on its
// way brings the newest page state when it comes, so main loads it once.
TEST_F(UserAnswersTest, TheAppsPageOnItsWayIsNotLoadedAgain) {
  WebKitWebView* view = open_page("/answers");
  ASSERT_NE(view, nullptr);
  testing::LogCapture log;
  struct Starts {
    shell::ShellRef shell;
    int count = 0;
  };
  Starts starts{shell};
  const gulong watch = g_signal_connect(
      view, "resource-load-started",
      G_CALLBACK(+[](WebKitWebView* v, WebKitWebResource* resource, WebKitURIRequest* request,
                     gpointer data) {
        auto* starts = static_cast<Starts*>(data);
        const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
        if (resource != webkit_web_view_get_main_resource(v) || uri == nullptr ||
            !is_app_origin(uri)) {
          return;
        }
        if (++starts->count == 1) {
          shell::show_shell_page(*starts->shell,
                                 shell::view::ServiceStopped{.error = "the service did not start"});
        }
      }),
      &starts);
  shell::show_shell_page(*shell, shell::view::ServiceStopped{.working = true});
  const std::string own = shell::shell_page_url("service-stopped");
  EXPECT_TRUE(settles_at(view, own));
  g_signal_handler_disconnect(view, watch);
  EXPECT_EQ(starts.count, 1);
  EXPECT_EQ(windows->current_address("main"), own);
  EXPECT_FALSE(log.warned());
}

// While the user's or a click's load waits on a slow server, a newer request of the user's (a menu
// item, a click on a link, a click whose handler navigates) or the app's own arrives, and the
// older load is asked for once only. The engine alone picks the order in which it tells the older
// load's cancel and the newer navigation's decision and start, and a run may show any one of them
// or the same one each time: the order table of `LoadCauses`
// (`ACutOffIsThePagesOnlyWhenNothingOfTheUsersCouldHaveDoneIt` in
// tests/unit/desktop/download_rules_test.cpp) holds each order. These rows show what a window
// can: the newer request arrives, and the older load is asked for once.
TEST_F(UserAnswersTest, TheNewestRequestWins) {
  enum class First { MenuItem, Click };
  enum class Then { MenuItem, ClickOnALink, ClickThatNavigates, AppsPage };
  struct Row {
    const char* name;
    First first;
    Then then;
  };
  const Row rows[] = {
      {"a slow menu item, then another", First::MenuItem, Then::MenuItem},
      {"a slow menu item, then a click on a link", First::MenuItem, Then::ClickOnALink},
      {"a slow menu item, then the app's own page", First::MenuItem, Then::AppsPage},
      {"a click to a slow page, then a click whose handler navigates", First::Click,
       Then::ClickThatNavigates},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WebKitWebView* view = open_page("/answers");
    ASSERT_NE(view, nullptr);
    testing::LogCapture log;
    if (row.first == First::MenuItem) {
      ASSERT_TRUE(windows->navigate("main", workbench->origin() + "/held/first.bin",
                                    shell::main_ask::User{}));
    } else {
      testing::click_as_user(view, "document.getElementById('slow').click(); 0", &io);
    }
    ASSERT_TRUE(spin_until([&] { return workbench->held() >= 1; }, 10s));
    std::string newer = workbench->origin() + "/newer";
    switch (row.then) {
      case Then::MenuItem:
        ASSERT_TRUE(windows->navigate("main", newer, shell::main_ask::User{}));
        break;
      case Then::ClickOnALink:
        testing::click_as_user(view, "document.getElementById('newer').click(); 0", &io);
        break;
      case Then::ClickThatNavigates:
        spin_for(1500ms);  // the user's second click comes a moment later
        testing::click_as_user(view, "location.href = '/newer'; 0", &io);
        break;
      case Then::AppsPage:
        newer = app_page_url("/starting");
        ASSERT_TRUE(windows->navigate("main", newer, shell::main_ask::App{}));
        break;
    }
    EXPECT_TRUE(settles_at(view, newer));
    EXPECT_EQ(workbench->held(), 1u);
    EXPECT_FALSE(log.contains(kTaken));
    EXPECT_FALSE(log.warned());
  }
}

// The app turns main to its own page while the workbench page navigates as often as it can, or
// stops every load as often as its messages come: the app's page arrives, and the app's own rule
// against a page asking for it never refuses the app's ask again.
TEST_F(UserAnswersTest, TheAppsOwnPageArrivesHoweverThePageFightsIt) {
  for (const std::string fight : {"loop", "stop-messages"}) {
    SCOPED_TRACE(fight);
    WebKitWebView* view = open_page("/fights");
    ASSERT_NE(view, nullptr);
    testing::LogCapture log;
    page_goes(fight);
    if (fight == "loop") {
      ASSERT_TRUE(spin_until([&] { return workbench->held() >= 3; }, 10s));
    }
    const std::string own = app_page_url("/starting");
    ASSERT_TRUE(windows->navigate("main", own, shell::main_ask::App{}));
    EXPECT_TRUE(settles_at(view, own));
    EXPECT_FALSE(log.warned());
  }
}

}  // namespace
}  // namespace tessellon::platform
