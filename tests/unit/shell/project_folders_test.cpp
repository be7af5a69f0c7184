// Project folders with the stand-in tool: choosing, adding, the consent and set-up, the failures
// the page shows, and the refusal of a folder that is not given by its full path.
#include "shell/folders/project_folders.hpp"

#include <gtest/gtest.h>

#include "account_test_support.hpp"
#include "shell/navigation/folders_peer.hpp"

namespace tessellon::shell {
namespace {

using nlohmann::json;
using testing::LogCapture;

json project(std::string_view id) {
  return json{{"id", id}, {"name", "site"}, {"directory", "/srv/site"}};
}
// The braces nest two objects, giving {"error": {"code": ..., "message": ...}}. A test can still
// add keys beside "error", as the already registered case does with "id".
json tool_error(std::string_view code, std::string_view message) {
  return json{{"error", {{"code", code}, {"message", message}}}};
}

class ProjectFolders : public testing::AccountFlowTest {
 protected:
  // The folder has to exist on disk, because the start folder rule passes over one that is gone.
  // Its last part, "site", is the name the pages are expected to show.
  ProjectFolders() {
    folder = dir_.path() / "site";
    std::filesystem::create_directories(folder);
  }
  // Fails the test without ending it when another view is up, and then hands back a default page,
  // so that std::get does not throw and the caller's own comparisons still report.
  view::OpenFolder open_folder_page() {
    const View v = main_view();
    EXPECT_TRUE(std::holds_alternative<view::OpenFolder>(v));
    return std::holds_alternative<view::OpenFolder>(v) ? std::get<view::OpenFolder>(v)
                                                       : view::OpenFolder{};
  }
  // Searches the recorded states rather than the current one: a working page such as "Adding
  // site…" has already been replaced by the time run() returns.
  bool page_state_had(std::string_view text) {
    for (const auto& state : desktop->main_states()) {
      if (state.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::filesystem::path folder;
};

TEST_F(ProjectFolders, AChosenFolderIsAddedAndOpensAtItsSessions) {
  // Answers are keyed by the command's words. A single object answers the command; an array, used
  // further down, answers its successive runs in turn.
  scenario({{"projects add", {{"stdout", project("p_1")}}}});
  locate_tool();
  desktop->choose(folder);
  LogCapture logs;
  run(choose_folder(shell));

  EXPECT_EQ(lock_shell_state(*shell)->chosen_folder, folder);
  EXPECT_EQ(
      tool_runs(),
      (std::vector<std::vector<std::string>>{{"projects", "add", folder.string(), "--json"}}));
  EXPECT_TRUE(page_state_had("Adding site\u2026"));
  EXPECT_TRUE(landed_at("/p/p_1/sessions"));
  EXPECT_TRUE(logs.contains("info: opened project p_1"));
  auto added = usage_event("project.added");
  ASSERT_TRUE(added);
  // False because the folder was added without a set-up; the consent path below expects true for
  // the same property.
  EXPECT_EQ(added->properties.at("initialized"), telemetry::PropertyValue(false));
  EXPECT_TRUE(settings_snapshot(*shell).first_run_done);
}

TEST_F(ProjectFolders, CancellingTheChooserChangesNothing) {
  scenario({{"projects add", {{"stdout", project("p_1")}}}});
  locate_tool();
  // Set beforehand so that a cancel that cleared the choice would show. Starting from no choice,
  // clearing and keeping would look the same.
  lock_shell_state(*shell)->chosen_folder = "/kept";
  desktop->choose(std::nullopt);
  run(choose_folder(shell));
  EXPECT_EQ(desktop->folder_choosers(), 1);
  EXPECT_EQ(lock_shell_state(*shell)->chosen_folder, std::filesystem::path("/kept"));
  EXPECT_TRUE(tool_runs().empty());
  // A cancel has to return before anything is drawn: one chooser opened, no tool run, no page
  // state, and the view still blank.
  EXPECT_TRUE(desktop->main_states().empty());
  EXPECT_TRUE(std::holds_alternative<view::Blank>(main_view()));
}

TEST_F(ProjectFolders, TheChooserOpensInTheLastFolderChosenElseHome) {
  const std::filesystem::path home = dir_.path() / "home";
  std::filesystem::create_directories(home);
  const std::optional<std::filesystem::path> none;
  struct Case {
    std::optional<std::filesystem::path> last;
    std::optional<std::filesystem::path> home;
    std::filesystem::path want;
  };
  // The last folder wins only when it is a full path to a folder that exists. "gone" was never
  // created and "site" is relative, so both fall back to home. When home is missing or unset too,
  // the result is an empty path.
  const Case cases[] = {
      {none, home, home},
      {folder, home, folder},
      {dir_.path() / "gone", home, home},
      {std::filesystem::path("site"), home, home},
      {none, dir_.path() / "no home", {}},
      {none, none, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last.value_or("none").string() + " | " + c.home.value_or("none").string());
    EXPECT_EQ(chooser_start_folder(c.last, c.home), c.want);
  }
  // The shell hands the chooser the folder chosen last.
  scenario({{"projects add", {{"stdout", project("p_1")}}}});
  locate_tool();
  desktop->choose(folder);
  run(choose_folder(shell));
  // The second chooser is cancelled since only its start matters. Index 1 of the recorded starts
  // is this call, and it must hold the folder picked by the first.
  desktop->choose(std::nullopt);
  run(choose_folder(shell));
  ASSERT_EQ(desktop->chooser_starts().size(), 2u);
  EXPECT_EQ(desktop->chooser_starts()[1], folder);
}

TEST_F(ProjectFolders, AnAlreadyRegisteredFolderOpensWithoutCountingAsAdded) {
  json known = tool_error("PROJECT_ALREADY_REGISTERED", "Already a project.");
  // The id goes beside "error", not inside it. It is what turns this failure, exit code 1
  // included, into opening the existing project; without it the error page appears, as a case in
  // the next test shows.
  known["id"] = "p_old";
  scenario({{"projects add", {{"stdout", known}, {"exit", 1}}}});
  locate_tool();
  LogCapture logs;
  run(add_folder(shell, folder, false));
  EXPECT_TRUE(landed_at("/p/p_old/sessions"));
  EXPECT_TRUE(logs.contains("info: opened project p_old"));
  EXPECT_FALSE(usage_event("project.added"));
}

TEST_F(ProjectFolders, FailuresShowTheirPage) {
  struct Case {
    json answer;
    OpenFolderState state;
    // Empty has two readings, told apart by the state: on a consent page the message is not
    // checked, while on an error page it must contain "does not understand".
    std::optional<std::string> message;
  };
  // For a missing or read-only folder the page uses the shell's own sentence, so the tool's "gone"
  // and "read-only" must not appear. An uninitialized folder leads to consent rather than an
  // error, and output that is not JSON counts as a failure even though no exit code is given.
  const std::vector<Case> cases{
      {{{"stdout", tool_error("PROJECT_PATH_MISSING", "gone")}, {"exit", 1}},
       OpenFolderState::Error,
       "That folder no longer exists."},
      {{{"stdout", tool_error("PROJECT_NOT_WRITABLE", "read-only")}, {"exit", 1}},
       OpenFolderState::Error,
       "Tessellon can\u2019t write to that folder."},
      // Without the project's id the tool's own words stand.
      {{{"stdout", tool_error("PROJECT_ALREADY_REGISTERED", "Already a project.")}, {"exit", 1}},
       OpenFolderState::Error,
       "Already a project."},
      {{{"stdout", tool_error("PROJECT_NOT_INITIALIZED", "not set up")}, {"exit", 1}},
       OpenFolderState::Consent,
       std::nullopt},
      {{{"stdout", "not json"}}, OpenFolderState::Error, std::nullopt},
  };
  locate_tool();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.dump());
    // The shell and desktop are shared by the cases, so each page must replace the one before it,
    // and the navigation check in the loop covers the earlier cases as well.
    scenario({{"projects add", c.answer}});
    run(add_folder(shell, folder, false));
    const view::OpenFolder page = open_folder_page();
    EXPECT_EQ(page.state, c.state);
    EXPECT_EQ(page.folder_name, "site");
    if (c.message) {
      EXPECT_EQ(page.message, c.message);
    } else if (c.state == OpenFolderState::Error) {
      ASSERT_TRUE(page.message);
      EXPECT_NE(page.message->find("does not understand"), std::string::npos) << *page.message;
    }
    EXPECT_TRUE(desktop->navigations().empty());
  }
  EXPECT_FALSE(usage_event("project.added"));
}

TEST_F(ProjectFolders, ConsentThenSetUpThenAdded) {
  // The same add command is refused on its first run and succeeds on its second, which is how the
  // tool behaves once init has run in between.
  scenario(
      {{"projects add",
        json::array({{{"stdout", tool_error("PROJECT_NOT_INITIALIZED", "not set up")}, {"exit", 1}},
                     {{"stdout", project("p_new")}}})},
       {"init", {{"exit", 0}}}});
  locate_tool();
  desktop->choose(folder);
  run(choose_folder(shell));
  EXPECT_EQ(open_folder_page(), (view::OpenFolder{OpenFolderState::Consent, "site", std::nullopt}));

  run(init_folder(shell));
  const auto runs = records();
  // Three runs in order: the refused add, init, then the add again. init takes the folder as its
  // working directory and not as an argument, so the test reads the full records, which carry
  // "cwd".
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[1].at("args"), json::array({"init"}));
  EXPECT_EQ(runs[1].at("cwd"), folder.string());
  EXPECT_EQ(runs[2].at("args"), json::array({"projects", "add", folder.string(), "--json"}));
  EXPECT_TRUE(page_state_had("Setting up site\u2026"));
  EXPECT_TRUE(landed_at("/p/p_new/sessions"));
  auto added = usage_event("project.added");
  ASSERT_TRUE(added);
  EXPECT_EQ(added->properties.at("initialized"), telemetry::PropertyValue(true));
  EXPECT_EQ(lock_shell_state(*shell)->chosen_folder, folder);
}

TEST_F(ProjectFolders, AFailedSetUpShowsItsTextAndKeepsTheFolder) {
  scenario({{"init",
             {{"stdout", tool_error("INIT_FAILED", "Could not write the config.")}, {"exit", 1}}}});
  locate_tool();
  lock_shell_state(*shell)->chosen_folder = folder;
  run(init_folder(shell));
  EXPECT_EQ(open_folder_page(),
            (view::OpenFolder{OpenFolderState::Error, "site", "Could not write the config."}));
  // One run means that a failed init is not followed by an add. The chosen folder stays set, so
  // init_folder can be tried again without another chooser.
  EXPECT_EQ(tool_runs().size(), 1u);
  EXPECT_EQ(lock_shell_state(*shell)->chosen_folder, folder);
}

TEST_F(ProjectFolders, ASecondSetUpWhileOneRunsDoesNothing) {
  // The tool holds back its "ok" line until this file exists, which keeps the first init running
  // for as long as the test needs.
  const auto gate = dir_.path() / "init-done";
  scenario({{"init", {{"lines", json::array({{{"text", "ok"}, {"after_file", gate.string()}}})}}},
            {"projects add", {{"stdout", project("p_1")}}}});
  locate_tool();
  lock_shell_state(*shell)->chosen_folder = folder;
  JoinHandle first = spawn(rt_.executor(), init_folder(shell));
  // Waits until the first call has really started the tool. Without this the second call could get
  // there first and the test would prove nothing.
  testing::eventually([&] { return !tool_runs().empty(); });
  ASSERT_EQ(tool_runs().size(), 1u);
  // Must return while the first init is still held. The gate is written only afterwards, so a
  // second init started here would be waiting for a file that cannot appear yet.
  run(init_folder(shell));  // the second click
  testing::write_file(gate, "");
  testing::run_task(rt_, first.join());
  const auto runs = tool_runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0], std::vector<std::string>{"init"});
  EXPECT_EQ(runs[1], (std::vector<std::string>{"projects", "add", folder.string(), "--json"}));
  EXPECT_TRUE(landed_at("/p/p_1/sessions"));

  // Once it ended, setting up works again.
  scenario({{"init", {{"exit", 0}}}, {"projects add", {{"stdout", project("p_1")}}}});
  run(init_folder(shell));
  // The runs add up across scenarios: init and add from the first round plus init and add from
  // this one make four.
  EXPECT_EQ(tool_runs().size(), 4u);
}

TEST_F(ProjectFolders, SetUpBeforeAnyChoiceAsksForAFolder) {
  scenario({});
  locate_tool();
  run(init_folder(shell));
  EXPECT_EQ(open_folder_page(),
            (view::OpenFolder{OpenFolderState::Choose, std::nullopt, std::nullopt}));
  EXPECT_TRUE(tool_runs().empty());
}

// Two checks are exercised: the path must be absolute, in add_folder and in init_folder alike, and
// it must be UTF-8. The empty run list at the end covers all three attempts.
TEST_F(ProjectFolders, OnlyAFullUtf8PathReachesTheTool) {
  scenario({{"projects add", {{"stdout", project("p_1")}}}, {"init", {{"exit", 0}}}});
  locate_tool();

  run(add_folder(shell, "relative/site", false));
  view::OpenFolder page = open_folder_page();
  EXPECT_EQ(page.state, OpenFolderState::Error);
  EXPECT_EQ(page.message,
            "\u201crelative/site\u201d is not a full folder path. Choose the folder "
            "again.");

  lock_shell_state(*shell)->chosen_folder = "site";
  run(init_folder(shell));
  EXPECT_EQ(open_folder_page().message,
            "\u201csite\u201d is not a full folder path. Choose the folder again.");

  // The byte e9 on its own is not valid UTF-8. The path is absolute, so it passes the first check
  // and is refused by the second; the page shows U+FFFD in place of the byte.
  run(add_folder(shell, std::filesystem::path("/tmp/caf\xe9"), false));
  page = open_folder_page();
  EXPECT_EQ(page.folder_name, "caf\ufffd");
  EXPECT_EQ(page.message,
            "Could not talk to the tessellon command: /tmp/caf\ufffd is not a UTF-8 path.");
  EXPECT_TRUE(tool_runs().empty());
}

TEST_F(ProjectFolders, WithoutTheToolTheErrorSaysSo) {
  scenario({});
  // There is no locate_tool() call before this, so the add ends with the not-ready text and does
  // not start anything.
  run(add_folder(shell, folder, false));
  EXPECT_EQ(open_folder_page(),
            (view::OpenFolder{OpenFolderState::Error, "site", std::string(kToolNotReady)}));
}

TEST_F(ProjectFolders, OverAWorkbenchNoWorkingPageAndAFailureTakesItsPlace) {
  scenario({{"projects add", json::array({{{"stdout", project("p_2")}},
                                          {{"stdout", tool_error("PROJECT_PATH_MISSING", "gone")},
                                           {"exit", 1}}})}});
  locate_tool();
  // With a workbench on screen, a successful add only navigates, so the page states stay empty.
  // The second add fails, and only then does a page replace the workbench, still with no "Adding"
  // state before it.
  lock_shell_state(*shell)->main_space = MainSpace::LocalWorkbench;
  desktop->show_address(service.origin() + "o/acme");
  run(add_folder(shell, folder, false));
  EXPECT_TRUE(desktop->main_states().empty());
  EXPECT_EQ(desktop->navigations().back(), service.origin() + "p/p_2/sessions");

  run(add_folder(shell, folder, false));
  EXPECT_EQ(open_folder_page().message, "That folder no longer exists.");
  EXPECT_FALSE(page_state_had("Adding"));
}

TEST_F(ProjectFolders, SkipEndsTheFirstRunAndOpensTheWorkbench) {
  scenario({});
  run(skip_open_folder(shell));
  EXPECT_TRUE(settings_snapshot(*shell).first_run_done);
  EXPECT_TRUE(landed_at(std::nullopt));
}

// An id that could climb out of the path or begin a query gives no route. "/" has no last part to
// show, so the whole path serves as its name.
TEST(ProjectFolderRules, RouteAndDisplayName) {
  EXPECT_EQ(project_sessions_route("p_1"), "/p/p_1/sessions");
  EXPECT_EQ(project_sessions_route("../x"), std::nullopt);
  EXPECT_EQ(project_sessions_route("a?b"), std::nullopt);
  EXPECT_EQ(folder_display_name("/"), "/");
  EXPECT_EQ(folder_display_name("/srv/caf\xe9"), "caf\ufffd");
}

TEST(ProjectFolderRules, TimeOutAndSpawnFailuresUseTheirTexts) {
  const cli::CliError late = cli::error::TimedOut{"projects add", std::chrono::seconds(20)};
  EXPECT_EQ(add_failure_page(late),
            (FolderFailurePage{OpenFolderState::Error,
                               "`tessellon projects add` did not answer within 20 seconds."}));
  // With its last field empty the failure carries no project id to read, so already_registered_id
  // gives nothing and the page is the plain error.
  cli::error::Failed bare{"projects add", "boom\n", 1, std::nullopt};
  EXPECT_EQ(add_failure_page(bare).state, OpenFolderState::Error);
  EXPECT_EQ(already_registered_id(bare), std::nullopt);
}

}  // namespace
}  // namespace tessellon::shell
