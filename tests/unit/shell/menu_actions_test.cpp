// The menu's actions and tasks without a window: the command-line item's install and uninstall
// flow against the stand-in tool, the small actions, the browser rule, and the sections handed
// to the menu on the main thread.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "main_loop_thread.hpp"
#include "runtime/main_thread.hpp"
#include "shell/accounts/account_refresh.hpp"
#include "shell/accounts/menu_peer.hpp"
#include "shell/core/dialog_host.hpp"
#include "shell/core/maker_links.hpp"
#include "shell/core/page_sink.hpp"
#include "shell/core/shell.hpp"
#include "shell/menu/menu_dispatch.hpp"
#include "shell/menu/menu_events.hpp"
#include "shell/menu/menu_handles.hpp"
#include "shell/menu/menu_sections.hpp"
#include "shell/menu/menu_tasks.hpp"
#include "shell/navigation/browser_address.hpp"
#include "shell/navigation/connections_peer.hpp"
#include "shell/navigation/navigation_host.hpp"
#include "test_support.hpp"
#include "recording_windows.hpp"

namespace tessellon::shell {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::LogCapture;
using testing::MainLoopThread;
using testing::ScopedEnv;

// One dialog as the user would read it. The defaulted comparison lets a test check title and text
// in one step.
struct Dialog {
  std::string title;
  std::string message;
  friend bool operator==(const Dialog&, const Dialog&) = default;
};

// The windows as the shell sees them: records what is handed to the browser or file opener, and
// the dialogs shown.
class FakeDesktop final : public testing::RecordingWindows, public DialogHost {
 public:
  // Starts on one of the app's own pages; a test that needs a workbench in `main` sets another
  // address.
  FakeDesktop() {
    address = "tessellon-app://localhost/index.html";
    follow_navigations = false;
  }
  // Returns a copy made under the inherited lock, because a menu task may add a dialog from
  // another thread while the test is polling.
  std::vector<Dialog> messages_now() {
    std::lock_guard lock(mu);
    return messages;
  }

  // Set this before the task runs, as it is read when the question is asked. `confirms` is read
  // without the lock, which works because the tests look at it only after `run_task` has returned.
  bool confirm_answer = false;
  std::vector<Dialog> confirms;
  std::vector<Dialog> messages;

 protected:
  // The button's label is appended in brackets, as in "message [Uninstall]", so one comparison
  // covers both. This function is no coroutine itself: it records the question during the call and
  // leaves only the answer to the returned task.
  Task<bool> do_confirm(std::string title, std::string message, std::string label) override {
    {
      std::lock_guard lock(mu);
      confirms.push_back({title, message + " [" + label + "]"});
    }
    return answer(confirm_answer);
  }
  Task<void> do_message(std::string title, std::string message) override {
    {
      std::lock_guard lock(mu);
      messages.push_back({std::move(title), std::move(message)});
    }
    return closed();
  }
  Task<std::optional<std::filesystem::path>> do_choose_folder(std::string,
                                                              std::filesystem::path) override {
    return no_folder();
  }

 private:
  // Small coroutines that supply the tasks for the overrides above. They are static and take their
  // argument by value, so a task does not depend on the desktop object.
  static Task<bool> answer(bool yes) { co_return yes; }
  static Task<void> closed() { co_return; }
  static Task<std::optional<std::filesystem::path>> no_folder() { co_return std::nullopt; }
};

class FakeMenuHost final : public MenuHost {
 public:
  void reload_main() override { ++reloads; }
  void set_main_zoom(double factor) override { zoom = factor; }
  std::expected<void, std::string> open_settings_window() override {
    ++settings_opened;
    return {};
  }

  std::atomic<int> reloads{0};
  std::atomic<int> settings_opened{0};
  // Starts at a value no zoom step gives, so a call that never came cannot pass for a zoom of 1.0.
  std::atomic<double> zoom{-1.0};
};

// The menu's changing parts as the shell reaches them; called on the stand-in main thread.
class FakeMenuHandles final : public MenuHandles {
 public:
  // Each call adds the whole section as a new entry, so the size tells how many rebuilds arrived
  // and `back()` is what the menu shows now.
  std::expected<void, std::string> replace_account_section(
      const std::vector<MenuNode>& nodes) override {
    std::lock_guard lock(mu);
    account.push_back(nodes);
    return {};
  }
  std::expected<void, std::string> replace_connection_items(
      const std::vector<MenuNode>& nodes) override {
    std::lock_guard lock(mu);
    // Recorded before the failure is returned, so a refused rebuild is counted too.
    connections.push_back(nodes);
    if (fail_connections) return std::unexpected(std::string("the submenu is gone"));
    return {};
  }
  void set_cli_command_item(const menu_node::Item& item) override {
    std::lock_guard lock(mu);
    cli.push_back(item);
  }
  std::expected<void, std::string> insert_restart_item() override {
    ++restart_inserts;
    return {};
  }
  // Takes a reference to one of this object's own lists and copies it under the lock, so the test
  // can inspect it while the main thread goes on adding entries.
  template <class T>
  std::vector<T> copy(const std::vector<T>& v) {
    std::lock_guard lock(mu);
    return v;
  }

  std::mutex mu;
  std::vector<std::vector<MenuNode>> account;
  std::vector<std::vector<MenuNode>> connections;
  std::vector<menu_node::Item> cli;
  std::atomic<int> restart_inserts{0};
  bool fail_connections = false;
};

// The answer of `self status`. Only `managed` varies: true makes the menu item offer the
// uninstall, false the install.
nlohmann::json self_status_answer(bool managed) {
  return {{"installed", true},
          {"installMethod", "native"},
          {"version", "1.4.2"},
          {"releaseChannel", "stable"},
          {"home", "/h"},
          {"versions", {"1.4.2"}},
          {"onPath", {{{"path", "/home/u/.local/bin/tessellon"}, {"managed", managed}}}},
          {"shadowed", false}};
}

// Carries no `hint`, so the shell falls back on its own advice; a test that wants the tool's
// advice adds the field.
nlohmann::json install_answer() {
  return {{"version", "1.4.2"},
          {"current", "/h/current"},
          {"installedBy", "desktop"},
          {"pathSetup", "auto"}};
}

class MenuActions : public testing::StandinFixture {
 protected:
  void SetUp() override {
    StandinFixture::SetUp();
    // The callback given to the app handle stores the exit code instead of ending the process, so
    // a test can see that an exit was asked for and carry on. `desktop` and `usage` are shared
    // with the shell, which is how the tests read what it did.
    ShellInit init{
        AppHandle{rt_.executor(), rt_.blocking_executor(), "1.2.4", desktop,
                  [this](int code) { exit_codes.push_back(code); }},
        std::make_unique<SettingsFile>(dir_.path() / "config" / "settings.json"),
        Settings{},
        usage,
        {"tessellon-app://localhost"},
        std::nullopt,
    };
    shell = Shell::create(std::move(init));
  }

  // The shell starts without a known tool, and the command-line task then does nothing. Tests that
  // expect the tool to run call this first.
  void locate_tool() { *shell->cli.write() = tool(); }
  void boot_ready() { lock_shell_state(*shell)->boot_phase = BootPhase::Ready; }

  // The verbs of the tool's runs, in order. A run with a null verb stays in the list as "?", so an
  // unexpected call still shows up in the comparison.
  std::vector<std::string> verbs() const {
    std::vector<std::string> out;
    for (const auto& r : records())
      out.push_back(r["verb"].is_null() ? "?" : r["verb"].get<std::string>());
    return out;
  }
  using Recorded = std::pair<std::string, telemetry::Properties>;
  std::vector<Recorded> recorded() {
    std::vector<Recorded> out;
    for (const auto& e : usage->queued_events()) out.emplace_back(e.name, e.properties);
    return out;
  }
  // Puts expected events through the telemetry functions for names and properties, giving the same
  // pairs as `recorded()`, so whole lists can be compared.
  static std::vector<Recorded> as_recorded(const std::vector<telemetry::UsageEventKind>& kinds) {
    std::vector<Recorded> out;
    for (const auto& k : kinds) {
      out.emplace_back(std::string(telemetry::event_name(k)), telemetry::usage_properties(k));
    }
    return out;
  }

  // As a member it takes effect before SetUp runs. An override left in the developer's environment
  // would make the command's status unknown and keep the tool from being asked.
  ScopedEnv no_override{"TESSELLON_DESKTOP_CLI", nullptr};
  std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
  std::shared_ptr<FakeMenuHost> host = std::make_shared<FakeMenuHost>();
  std::shared_ptr<telemetry::UsageTracker> usage = std::make_shared<telemetry::UsageTracker>(true);
  std::vector<int> exit_codes;
  ShellRef shell;
};

namespace text = cli_command_text;

// The status says `managed`, so the task asks before it removes anything. The scenario has an
// answer ready for the uninstall, so a wrong call would appear in the verbs.
TEST_F(MenuActions, CancelledUninstallChangesNothing) {
  scenario({{"self status", {{"stdout", self_status_answer(true)}}},
            {"self uninstall", {{"stdout", {{"removed", {"/h"}}, {"purged", false}}}}}});
  locate_tool();
  desktop->confirm_answer = false;
  testing::run_task(rt_, menu_cli_command_task(shell));
  ASSERT_EQ(desktop->confirms.size(), 1u);
  EXPECT_EQ(desktop->confirms[0], (Dialog{std::string(text::kUninstallTitle),
                                       std::string(text::kUninstallMessage) + " [Uninstall]"}));
  EXPECT_TRUE(desktop->messages_now().empty());
  EXPECT_TRUE(exit_codes.empty());
  // Only the status ran: no removal, and the label is not asked about again.
  EXPECT_EQ(verbs(), std::vector<std::string>{"self status"});
}

TEST_F(MenuActions, SuccessfulUninstallAsksToExitWithZeroThenRefreshes) {
  scenario({{"self status", {{"stdout", self_status_answer(true)}}},
            {"self uninstall", {{"stdout", {{"removed", {"/h"}}, {"purged", false}}}}}});
  locate_tool();
  desktop->confirm_answer = true;
  testing::run_task(rt_, menu_cli_command_task(shell));
  EXPECT_EQ(exit_codes, std::vector<int>{0});
  EXPECT_TRUE(desktop->messages_now().empty());
  // The refresh asks for the status once more.
  EXPECT_TRUE(eventually([&] { return verbs().size() == 3; }));
  EXPECT_EQ(verbs(), (std::vector<std::string>{"self status", "self uninstall", "self status"}));
  // Record 0 is the status, so record 1 is the uninstall, checked with its full arguments.
  EXPECT_EQ(records()[1]["args"], nlohmann::json({"self", "uninstall", "--json"}));
}

TEST_F(MenuActions, FailedUninstallShowsItsTextAndKeepsTheApp) {
  // The tool reports failure as JSON on stdout together with exit code 1. The dialog shows only
  // the message from it, not the code EBUSY, and the app is not asked to exit.
  scenario({{"self status", {{"stdout", self_status_answer(true)}}},
            {"self uninstall",
             {{"stdout", R"({"error":{"code":"EBUSY","message":"The command is in use."}})"},
              {"exit", 1}}}});
  locate_tool();
  desktop->confirm_answer = true;
  testing::run_task(rt_, menu_cli_command_task(shell));
  EXPECT_TRUE(exit_codes.empty());
  EXPECT_EQ(
      desktop->messages_now(),
      (std::vector<Dialog>{{std::string(text::kUninstallFailedTitle), "The command is in use."}}));
}

TEST_F(MenuActions, InstallWithoutAHintTellsToOpenANewTerminal) {
  // `managed` is false, so the task goes straight to the install without a question.
  scenario({{"self status", {{"stdout", self_status_answer(false)}}},
            {"self install", {{"stdout", install_answer()}}}});
  locate_tool();
  testing::run_task(rt_, menu_cli_command_task(shell));
  EXPECT_TRUE(desktop->confirms.empty());
  EXPECT_EQ(desktop->messages_now(), (std::vector<Dialog>{{"The tessellon command is installed",
                                                        "Open a new terminal to use tessellon."}}));
  const auto runs = records();
  // Only the first two runs matter here; the check leaves room for further ones after the install.
  ASSERT_GE(runs.size(), 2u);
  EXPECT_EQ(runs[1]["args"], nlohmann::json({"self", "install", "--path-setup", "auto",
                                             "--installed-by", "desktop", "--json"}));
  EXPECT_TRUE(exit_codes.empty());
}

TEST_F(MenuActions, InstallShowsTheToolsHintOrItsJsonError) {
  auto answer = install_answer();
  answer["hint"] = "Run: source ~/.bashrc";
  // The list under `self install` is used up one answer per run: the first run succeeds with a
  // hint, which replaces the advice about a new terminal, and the second fails with exit code 1.
  scenario(
      {{"self status", {{"stdout", self_status_answer(false)}}},
       {"self install",
        nlohmann::json::array(
            {{{"stdout", answer}},
             {{"stdout", R"({"error":{"code":"EACCES","message":"Cannot write to /opt/bin."}})"},
              {"exit", 1}}})}});
  locate_tool();
  testing::run_task(rt_, menu_cli_command_task(shell));
  testing::run_task(rt_, menu_cli_command_task(shell));
  EXPECT_EQ(
      desktop->messages_now(),
      (std::vector<Dialog>{{"The tessellon command is installed", "Run: source ~/.bashrc"},
                           {"Couldn\u2019t install the command", "Cannot write to /opt/bin."}}));
}

TEST_F(MenuActions, AStatusThatFailsLeadsToTheInstallAndNoToolToNothing) {
  // No tool has been located yet, so the task ends without a run and without a dialog.
  testing::run_task(rt_, menu_cli_command_task(shell));
  EXPECT_TRUE(desktop->messages_now().empty());
  EXPECT_TRUE(records().empty());

  // An unreadable status is handled like a command that is not installed: the install follows,
  // with no uninstall question.
  scenario({{"self status", {{"stdout", "not json\n"}}},
            {"self install", {{"stdout", install_answer()}}}});
  locate_tool();
  testing::run_task(rt_, menu_cli_command_task(shell));
  ASSERT_EQ(desktop->messages_now().size(), 1u);
  EXPECT_EQ(desktop->messages_now()[0].title, "The tessellon command is installed");
  EXPECT_TRUE(desktop->confirms.empty());
}

TEST_F(MenuActions, ViewAndSettingsItemsActAtOnceEvenBeforeBoot) {
  // Twenty steps are more than the range allows, so the zoom must stop at its upper limit of 2.0.
  // The window and the shell's model have to agree on it, as the next step starts from the stored
  // value.
  for (int i = 0; i < 20; ++i) on_menu_event(shell, host, "zoom-in");
  EXPECT_EQ(host->zoom.load(), 2.0);
  EXPECT_EQ(lock_shell_state(*shell)->zoom, 2.0);
  on_menu_event(shell, host, "zoom-reset");
  EXPECT_EQ(host->zoom.load(), 1.0);
  on_menu_event(shell, host, "reload");
  on_menu_event(shell, host, "settings");
  EXPECT_EQ(host->reloads.load(), 1);
  EXPECT_EQ(host->settings_opened.load(), 1);
}

TEST_F(MenuActions, SignInWaitsForBootAndThenRecordsTheMenuClick) {
  // These three items need a finished boot. Before that a click leaves neither a usage event nor a
  // sign-in request.
  on_menu_event(shell, host, "auth");
  on_menu_event(shell, host, "open-folder");
  on_menu_event(shell, host, "space-local");
  EXPECT_TRUE(recorded().empty());
  EXPECT_FALSE(lock_shell_state(*shell)->last_sign_in_request);
  boot_ready();
  on_menu_event(shell, host, "auth");
  ASSERT_TRUE(
      eventually([&] { return lock_shell_state(*shell)->last_sign_in_request.has_value(); }));
  // The click comes first; the sign-in then records its own events.
  ASSERT_TRUE(eventually([&] { return recorded().size() >= 2; }));
  // Only the first two events are compared, as the sign-in may go on to record more.
  const auto events = recorded();
  EXPECT_EQ(events[0], as_recorded({telemetry::CtaClicked{telemetry::CtaKind::SignIn,
                                                          telemetry::CtaPlacement::AppMenu}})[0]);
  EXPECT_EQ(events[1].first, "auth.sign_in_started");
}

TEST_F(MenuActions, ShowLogsBeforeTheFirstHelloSaysSoInADialog) {
  // No hello from the tool is cached, so the shell has no path for the logs. The dialog comes from
  // a task, hence the polling.
  on_menu_event(shell, host, "show-logs");
  ASSERT_TRUE(eventually([&] { return !desktop->messages_now().empty(); }));
  EXPECT_EQ(desktop->messages_now()[0],
            (Dialog{"Show Logs", "Tessellon doesn\u2019t know where the logs are yet."}));
  EXPECT_TRUE(desktop->opened_now().empty());
}

TEST_F(MenuActions, ShowLogsWithoutAFileManagerNamesTheFolder) {
  const std::string logs = (dir_.path() / "logs").string();
  {
    // The lock on the model lasts as long as this variable. The block ends it before the menu
    // event, whose handling needs the same state.
    auto model = lock_shell_state(*shell);
    cli::DesktopHello hello;
    hello.paths.logs = logs;
    model->cached_hello = hello;
  }
  // The opener's own error text goes into the dialog, followed by the folder's path, so the user
  // can still find the logs by hand.
  desktop->open_fails = "No application is registered as handling this file";
  on_menu_event(shell, host, "show-logs");
  ASSERT_TRUE(eventually([&] { return !desktop->messages_now().empty(); }));
  EXPECT_EQ(desktop->messages_now()[0],
            (Dialog{"Show Logs",
                    "Couldn\u2019t open the logs folder: No application is registered as handling "
                    "this file. The logs are in " + logs}));
}

TEST_F(MenuActions, TheLogsFolderIsOpenedOnlyAsAFolderAndMadeWhenMissing) {
  std::filesystem::create_directories(dir_.path() / "logs dir");
  testing::write_file(dir_.path() / "a-file", "x");
  struct Case {
    std::string logs;
    std::optional<std::string> failure;  // none: opened
  };
  const std::string a_file = (dir_.path() / "a-file").string();
  // The failing cases are a regular file, a folder that would lie below a regular file, and a
  // relative path. The last would depend on the working directory, so it is refused and, as the
  // end of the test checks, not created there.
  const Case cases[] = {
      {(dir_.path() / "logs dir").string(), std::nullopt},
      // A tool that has not logged yet: its folder is made, for the user only.
      {(dir_.path() / "fresh" / "logs").string(), std::nullopt},
      {a_file, "Couldn\u2019t open the logs folder: " + a_file + " is not a folder"},
      {a_file + "/logs", "Couldn\u2019t open the logs folder: " + a_file +
                             "/logs could not be made: Not a directory"},
      {"logs", "Couldn\u2019t open the logs folder: logs is not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logs);
    {
      auto model = lock_shell_state(*shell);
      cli::DesktopHello hello;
      hello.paths.logs = c.logs;
      model->cached_hello = hello;
    }
    // Emptied for each case, so the comparison sees only this case's opening.
    desktop->opened.clear();
    auto opened = open_log_folder(*shell);
    if (c.failure) {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error(), *c.failure);
      EXPECT_TRUE(desktop->opened_now().empty());
    } else {
      ASSERT_TRUE(opened) << opened.error();
      ASSERT_TRUE(std::filesystem::is_directory(c.logs));
      // GLib builds the expected file URI and escapes what needs it: the space in "logs dir"
      // becomes %20. The caller owns the returned string, hence the `g_free` below.
      gchar* uri = g_filename_to_uri(c.logs.c_str(), nullptr, nullptr);
      EXPECT_EQ(desktop->opened_now(), std::vector<std::string>{uri});
      g_free(uri);
    }
  }
  // The mask keeps the nine permission bits and drops others, such as a set-group-id bit inherited
  // from the parent folder. What remains must be 0700.
  const auto made = std::filesystem::status(dir_.path() / "fresh" / "logs").permissions();
  EXPECT_EQ(made & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  EXPECT_FALSE(std::filesystem::exists("logs"));
}

TEST_F(MenuActions, LinksOpenTheMakersPagesAndOnlySafeChangelogs) {
  on_menu_event(shell, host, "docs");
  // `main` shows one of the app's own pages: the report goes to the code-hosting page.
  on_menu_event(shell, host, "report-issue");
  // No changelog address is stored yet, so the default page opens.
  on_menu_event(shell, host, "whats-new");
  lock_shell_state(*shell)->changelog_url = "https://tessellon.dev/changelog/1.3.0";
  on_menu_event(shell, host, "whats-new");
  // An address that must not go to the browser is replaced by the default changelog page, so the
  // click still opens something. The usage event is the same in all three changelog cases.
  lock_shell_state(*shell)->changelog_url = "file:///etc/passwd";
  on_menu_event(shell, host, "whats-new");
  EXPECT_EQ(desktop->opened_now(),
            (std::vector<std::string>{
                std::string(kDocsUrl), std::string(kCodeHostingUrl), std::string(kChangelogUrl),
                "https://tessellon.dev/changelog/1.3.0", std::string(kChangelogUrl)}));
  EXPECT_TRUE(desktop->scripts_now().empty());
  using telemetry::LinkKind;
  using telemetry::LinkOpened;
  EXPECT_EQ(recorded(),
            as_recorded({LinkOpened{LinkKind::Docs}, LinkOpened{LinkKind::Github},
                         LinkOpened{LinkKind::Changelog}, LinkOpened{LinkKind::Changelog},
                         LinkOpened{LinkKind::Changelog}}));
}

TEST_F(MenuActions, ReportIssueOnAWorkbenchAsksThePageAndOpensNothing) {
  // The address in `main` has this origin, which makes it a workbench page. The report is then
  // handed to the page as an event and the window is brought to the front, with no link opened and
  // none recorded.
  shell->nav.write()->local_origin = "http://127.0.0.1:4100";
  desktop->address = "http://127.0.0.1:4100/projects";
  on_menu_event(shell, host, "report-issue");
  EXPECT_EQ(desktop->scripts_now(),
            std::vector<std::string>{
                "main: window.dispatchEvent(new CustomEvent('tessellon:report-problem'))"});
  EXPECT_EQ(desktop->presented, 1);
  EXPECT_TRUE(desktop->opened_now().empty());
  EXPECT_TRUE(recorded().empty());
}

TEST_F(MenuActions, SignOutOfAnOrganisationWithoutAnIdNamesNone) {
  const std::vector<Organisation> listed{{"your organisation", "me@example.com", std::nullopt}};
  // Follows a missing organisation id through the whole path: the item's id ends right after the
  // colon, and reading it back gives no organisation instead of an empty name.
  const auto spec = account_menu_spec(listed);
  const auto& item = std::get<menu_spec::Item>(spec.back().node);
  EXPECT_EQ(item.id, "sign-out:");
  EXPECT_EQ(item.text, "Sign Out of your organisation\u2026");
  const auto action = menu_action_for(item.id, true);
  ASSERT_TRUE(std::holds_alternative<menu_action::SignOut>(action));
  EXPECT_EQ(std::get<menu_action::SignOut>(action).organisation, std::nullopt);
}

TEST(BrowserAddress, OnlyHttpsOrLoopbackHttpGoesToTheBrowser) {
  struct Case {
    const char* address;
    bool allowed;
  };
  const Case cases[] = {
      {"https://tessellon.dev/changelog", true},
      {"HTTPS://Tessellon.dev/x", true},
      {"https://tessellon.dev:8443/notes?v=1#top", true},
      {"http://localhost:4000/notes", true},
      {"http://127.0.0.1/notes", true},
      {"http://[::1]:9/", true},
      {"http://tessellon.dev/changelog", false},
      {"http://localhost.evil.example/", false},
      {"http://127.0.0.2/", false},
      {"https://tessellon.dev@evil.example/", false},
      {"https://user:pw@tessellon.dev/", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"tessellon://open", false},
      {"ftp://tessellon.dev/", false},
      {"https:///nohost", false},
      {"//tessellon.dev/x", false},
      {"", false},
      {"not an address", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(may_open_in_browser(c.address), c.allowed) << c.address;
  }
}

class MenuSections : public MenuActions {
 protected:
  void SetUp() override {
    MenuActions::SetUp();
    // Needs the shell that the base SetUp creates. From here on, menu changes reach the recording
    // handles.
    shell->menu_handles.set(handles);
  }
  // Runs a main loop on its own thread, where the shell's menu changes are carried out while the
  // test thread waits for them.
  MainLoopThread main;
  std::shared_ptr<FakeMenuHandles> handles = std::make_shared<FakeMenuHandles>();
};

TEST_F(MenuSections, CommandLineItemFollowsTheStatus) {
  struct Case {
    nlohmann::json answer;
    std::string label;
    bool enabled;
  };
  // The third answer is valid JSON without the status fields. The state is then unknown, so the
  // item shows the install label but cannot be chosen, and a warning is logged.
  const Case cases[] = {
      {{{"stdout", self_status_answer(true)}}, std::string(kUninstallCliLabel), true},
      {{{"stdout", self_status_answer(false)}}, std::string(kInstallCliLabel), true},
      {{{"stdout", "{}"}}, std::string(kInstallCliLabel), false},
  };
  locate_tool();
  LogCapture logs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    scenario({{"self status", c.answer}});
    testing::run_task(rt_, refresh_cli_menu_item(shell));
    const auto items = handles->copy(handles->cli);
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.back().label, c.label);
    EXPECT_EQ(items.back().enabled, c.enabled);
  }
  EXPECT_TRUE(std::ranges::any_of(
      logs.lines(), [](const std::string& l) { return l.starts_with("warning: self status: "); }));

  // A development override of the tool: unknown, and the tool is not asked.
  ScopedEnv override_tool("TESSELLON_DESKTOP_CLI", TESSELLON_STANDIN_TOOL);
  // The count is taken before the refresh so that the last check can show that no further run was
  // added.
  const auto runs = records().size();
  testing::run_task(rt_, refresh_cli_menu_item(shell));
  EXPECT_EQ(handles->copy(handles->cli).back().enabled, false);
  EXPECT_EQ(records().size(), runs);
}

TEST_F(MenuSections, AccountAndConnectionSectionsReachTheMenu) {
  change_settings(*shell, [](Settings& s) {
    s.connections = {Connection{"c1", "Build box", "dev@box", std::nullopt, std::nullopt}};
  });
  rebuild_account_menu(shell, {{"Acme", "a@acme.test", "o1"}});
  publish_connections(shell);
  // Both sections are handed to the main thread, so the lists fill some time after the calls
  // return.
  ASSERT_TRUE(eventually([&] {
    return !handles->copy(handles->account).empty() && !handles->copy(handles->connections).empty();
  }));
  EXPECT_EQ(handles->copy(handles->account).back(),
            account_menu_nodes({{"Acme", "a@acme.test", "o1"}}));
  // This machine comes first and carries the mark, since no other connection has been made; the
  // saved one follows unmarked.
  EXPECT_EQ(handles->copy(handles->connections).back(),
            connection_menu_items({{"local", "This machine", true}, {"c1", "Build box", false}}));

  // A connection chosen before boot only puts the marks back as they were.
  on_menu_event(shell, host, "connect:c1");
  // The second entry is the rebuild caused by the click. Being equal to the first, it shows that
  // the mark did not move to c1.
  ASSERT_TRUE(eventually([&] { return handles->copy(handles->connections).size() == 2; }));
  EXPECT_EQ(handles->copy(handles->connections).back(),
            handles->copy(handles->connections).front());

  // A failing rebuild is logged, not thrown.
  LogCapture logs;
  // Set only after the earlier rebuilds have arrived, so the failure belongs to the next publish
  // alone.
  handles->fail_connections = true;
  publish_connections(shell);
  ASSERT_TRUE(eventually([&] {
    return logs.contains("warning: could not update the connection menu: the submenu is gone");
  }));
}

TEST_F(MenuSections, RebuildsThatWaitForTheMainThreadShowTheLatestAccounts) {
  std::promise<void> release;
  // Blocks the main loop until the promise is fulfilled, so both rebuilds are waiting when it goes
  // on. Release it before waiting for results, or neither would run.
  main.hold_until(release.get_future().share());
  rebuild_account_menu(shell, {{"Acme", "a@acme.test", "o1"}});
  rebuild_account_menu(shell, {{"Beta", "b@beta.test", "o2"}});
  release.set_value();
  // Both rebuilds still run. The accounts must therefore be read when a rebuild runs, not when it
  // is asked for: otherwise the first would show Acme.
  ASSERT_TRUE(eventually([&] { return handles->copy(handles->account).size() == 2; }));
  // Whichever rebuild reaches the menu last, it shows the list as it stands now.
  for (const auto& shown : handles->copy(handles->account)) {
    EXPECT_EQ(shown, account_menu_nodes({{"Beta", "b@beta.test", "o2"}}));
  }
}

// The shell has to remember that the item is there, as the handles simply count each insertion
// they are asked for.
TEST_F(MenuSections, RestartToUpdateIsPlacedOnce) {
  add_restart_item(shell);
  add_restart_item(shell);
  ASSERT_TRUE(eventually([&] { return handles->restart_inserts.load() == 1; }));
  EXPECT_EQ(handles->restart_inserts.load(), 1);
}

}  // namespace
}  // namespace tessellon::shell
