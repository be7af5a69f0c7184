// Sign-out with the stand-in tool: one organisation or all after a confirmation, offline, the
// way out of the hosted workspace, and the hosted app's cookies once no sign-in is left.
#include "shell/accounts/sign_out.hpp"

#include <gtest/gtest.h>

#include "account_test_support.hpp"

namespace tessellon::shell {
namespace {

using nlohmann::json;
using telemetry::SignOutVia;
using testing::LogCapture;

constexpr std::string_view kHosted = "https://crew.example/";

// Builds one `logout` reply as the test tool prints it: a JSON object under `stdout`. The
// `revoked` flag is the part that varies; false stands for a sign-out that worked on this computer
// while the server was not told, which the offline test expects to see as a warning.
json logout_answer(bool revoked) {
  return {{"stdout", json{{"signedOut", true}, {"remoteRevoked", revoked}}}};
}

// Fixture for driving run_sign_out against recorded tool runs, dialogs and navigations. The
// helpers set the shell state before a run or filter what the tool was asked afterwards.
class SignOut : public testing::AccountFlowTest {
 protected:
  // Set before each test body, so a cookie sweep has an origin to work on; the sweep expected
  // further down is compared with this same string.
  SignOut() { shell->nav.write()->hosted_origin = std::string(kHosted); }
  // Replaces the whole list rather than adding to it, so a test can call it again to undo what a
  // previous run's refresh left behind.
  void signed_in(std::vector<Organisation> organisations) {
    lock_shell_state(*shell)->organisations = std::move(organisations);
  }
  // Both fields are written under one hold of the state, since the organisation has a meaning only
  // together with the hosted main space.
  void on_hosted_workspace(std::string organisation) {
    auto model = lock_shell_state(*shell);
    model->main_space = MainSpace::HostedWorkspace;
    model->hosted_organisation = std::move(organisation);
  }
  // Keeps the order of the runs, so `back()` is the latest logout. Other commands such as `whoami`
  // are left out and counted separately.
  std::vector<std::vector<std::string>> logout_runs() {
    std::vector<std::vector<std::string>> runs;
    for (auto& args : tool_runs()) {
      if (args.at(0) == "logout") runs.push_back(args);
    }
    return runs;
  }
  std::size_t whoami_runs() {
    std::size_t n = 0;
    // The comparison adds 1 for a `whoami` run and 0 for any other command.
    for (auto& args : tool_runs()) n += args.at(0) == "whoami";
    return n;
  }
  // Two organisations under the same account, so the account cannot tell them apart; `acme` and
  // `beta` are the ids that `--organization` must carry.
  const std::vector<Organisation> two{{"Acme", "ada@x", "acme"}, {"Beta", "ada@x", "beta"}};
};

TEST_F(SignOut, OneOfTwoAfterConfirmingKeepsTheCookies) {
  // `whoami` still reports a sign-in after the logout. That answer is what separates this test
  // from the next ones, where false leads to a cookie sweep.
  scenario({{"logout", logout_answer(true)}, {"whoami", {{"stdout", json{{"signedIn", true}}}}}});
  locate_tool();
  signed_in(two);
  run(run_sign_out(shell, std::string("acme"), false, SignOutVia::AppMenu));

  const auto asked = desktop->dialogs();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, "Sign out of Acme");
  EXPECT_EQ(
      asked[0].message,
      "Sign out of Acme on this computer? Acme\u2019s projects stay listed under Acme, signed "
      "out. Your local files are not touched.");
  EXPECT_EQ(asked[0].confirm_label, "Sign Out");
  // Comparing the whole list proves two things at once: there was exactly one logout, and it named
  // just the chosen organisation.
  EXPECT_EQ(
      logout_runs(),
      (std::vector<std::vector<std::string>>{{"logout", "--json", "--organization", "acme"}}));
  EXPECT_EQ(usage_names(), std::vector<std::string>{"auth.signed_out"});
  // One successful sign-out is followed by one account refresh.
  EXPECT_EQ(whoami_runs(), 1u);
  EXPECT_TRUE(desktop->cookie_sweeps().empty());
}

TEST_F(SignOut, AllLeavesTheHostedWorkspaceAndClearsItsCookies) {
  // With `signedIn` false the refresh finds nobody left, which empties the organisation list and
  // makes the hosted cookies due for clearing.
  scenario({{"logout", logout_answer(true)}, {"whoami", {{"stdout", json{{"signedIn", false}}}}}});
  locate_tool();
  signed_in(two);
  on_hosted_workspace("beta");
  LogCapture logs;
  // The target is an explicit All, not a missing one: with two sign-ins a missing target would
  // give a notice instead of a dialog.
  run(run_sign_out(shell, SignOutTarget{sign_out_target::All{}}, false, SignOutVia::AppMenu));

  EXPECT_EQ(desktop->dialogs().at(0).title, "Sign out of all organisations");
  EXPECT_EQ(logout_runs(), (std::vector<std::vector<std::string>>{{"logout", "--json", "--all"}}));
  // The hosted workspace showed Beta, which is among those signed out, so the window has to leave
  // it for the start page.
  EXPECT_TRUE(landed_at("/"));
  EXPECT_EQ(desktop->cookie_sweeps(),
            (std::vector<std::pair<std::string, std::string>>{{"main", std::string(kHosted)}}));
  // The count comes from the desktop's answer to the sweep, which this test does not set itself.
  EXPECT_TRUE(logs.contains("info: cleared 2 hosted-app cookie(s)"));
  EXPECT_TRUE(lock_shell_state(*shell)->organisations.empty());
}

TEST_F(SignOut, OfflineStillSignsOutAndTheLastOneTakesTheSession) {
  scenario({{"logout", logout_answer(false)}, {"whoami", {{"stdout", json{{"signedIn", false}}}}}});
  locate_tool();
  // A sign-in without an id. There is nothing to pass as `--organization`, so the logout has to
  // work without that option.
  signed_in({{"your organisation", "ada@x", std::nullopt}});
  // Makes the cookie sweep fail with a reason. The sign-out must still complete, with the reason
  // logged as a warning.
  desktop->cookie_answer(std::unexpected(std::string("the window has no web view")));
  LogCapture logs;
  // No target is given, yet a single sign-in leaves no doubt about which one is meant, so the flow
  // goes straight to the confirmation.
  run(run_sign_out(shell, std::nullopt, false, SignOutVia::DeepLink));

  EXPECT_EQ(desktop->dialogs().at(0).title, "Sign out of your organisation");
  // The entry without an id is signed out with no organisation named.
  EXPECT_EQ(logout_runs(), (std::vector<std::vector<std::string>>{{"logout", "--json"}}));
  EXPECT_TRUE(logs.contains("warning: signed out locally; the server was not told (offline?)"));
  EXPECT_TRUE(
      logs.contains("warning: could not clear the web session: the window has no web view"));
  EXPECT_EQ(usage_event("auth.signed_out")->properties.at("via"),
            telemetry::PropertyValue(std::string("deep_link")));
  EXPECT_EQ(whoami_runs(), 1u);
  // The failed sweep counts as one attempt and is not repeated.
  EXPECT_EQ(desktop->cookie_sweeps().size(), 1u);
}

TEST_F(SignOut, TheHostedWorkspaceIsLeftOnlyForTheOrganisationItShows) {
  // The account still lists Acme afterwards, so the refresh itself leads nowhere.
  const json still_acme = {
      {"signedIn", true},
      {"signIns", json::array({{{"account", {{"email", "ada@x"}}},
                                {"organization", {{"id", "acme"}, {"name", "Acme"}}}}})}};
  scenario({{"logout", logout_answer(true)}, {"whoami", {{"stdout", still_acme}}}});
  locate_tool();
  // Beta is signed out while the window shows Acme, so no navigation may be recorded.
  signed_in(two);
  on_hosted_workspace("acme");
  run(run_sign_out(shell, std::string("beta"), false, SignOutVia::AppMenu));
  EXPECT_TRUE(desktop->navigations().empty());

  // The first run's refresh replaced the list with what `whoami` reported, Acme alone, so both
  // sign-ins and the hosted page are set up again.
  signed_in(two);
  on_hosted_workspace("acme");
  run(run_sign_out(shell, std::string("acme"), false, SignOutVia::AppMenu));
  // Acme is the organisation on show, so the window leaves the hosted page. It lands on Acme's own
  // path, where signing out of everything lands on `/`.
  EXPECT_TRUE(landed_at("/o/acme"));
}

TEST_F(SignOut, AStartFromThePageUsesThePagesOrganisation) {
  // The account keeps both, so the refresh after each sign-out leads nowhere by itself.
  const json both = {{"signedIn", true},
                     {"signIns", json::array({{{"account", {{"email", "ada@x"}}},
                                               {"organization", {{"id", "acme"}, {"name", "Acme"}}}},
                                              {{"account", {{"email", "ada@x"}}},
                                               {"organization", {{"id", "beta"}, {"name", "Beta"}}}}})}};
  scenario({{"logout", logout_answer(true)}, {"whoami", {{"stdout", both}}}});
  locate_tool();
  // One row gives the state before the sign-out and, in `signed_out`, the id that the logout must
  // name.
  struct Case {
    std::vector<Organisation> signed_in;
    MainSpace space;
    std::optional<std::string> hosted;
    std::optional<std::string> local_path;
    std::string signed_out;
  };
  // The first row takes beta from the local path `/o/beta/projects`. The second has the same path
  // but shows acme in the hosted workspace, and the hosted organisation wins because that is the
  // page in view.
  const std::vector<Case> cases{
      {two, MainSpace::LocalWorkbench, std::nullopt, "/o/beta/projects", "beta"},
      {two, MainSpace::HostedWorkspace, "acme", "/o/beta/projects", "acme"},
      // A page organisation that is not signed in falls back to the only sign-in there is.
      {{two[0]}, MainSpace::LocalWorkbench, std::nullopt, "/o/gamma/projects", "acme"},
  };
  // The state is rebuilt for every row, because each refresh puts both organisations back while
  // the last row needs Acme alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signed_out);
    signed_in(c.signed_in);
    {
      // The inner block lets go of the state before the sign-out starts, as run_sign_out works on
      // the same state.
      auto model = lock_shell_state(*shell);
      model->main_space = c.space;
      model->hosted_organisation = c.hosted;
      model->local_workbench_path = c.local_path;
    }
    // The `true` marks a start from the page and lets the page settle the target; the other tests
    // pass false.
    run(run_sign_out(shell, std::nullopt, true, SignOutVia::HostLink));
    // `back()` on an empty vector is undefined, so a run without a logout has to stop the test
    // here.
    ASSERT_FALSE(logout_runs().empty());
    EXPECT_EQ(logout_runs().back(),
              (std::vector<std::string>{"logout", "--json", "--organization", c.signed_out}));
  }
  // A row that ran no logout could pass above by matching an earlier row's run; the total of one
  // logout per row rules that out.
  EXPECT_EQ(logout_runs().size(), cases.size());
}

TEST_F(SignOut, NothingHappensWithoutAClearTargetOrAYes) {
  // No `whoami` reply is scripted, since none of the three attempts should get as far as running
  // the tool.
  scenario({{"logout", logout_answer(true)}});
  locate_tool();
  LogCapture logs;

  signed_in(two);
  // An id that is not in the list is logged and dropped. It does not fall back to another sign-in,
  // as an unknown page organisation may.
  run(run_sign_out(shell, std::string("gamma"), false, SignOutVia::AppMenu));
  EXPECT_TRUE(logs.contains("info: sign-out asked for, but no such sign-in"));

  // Two sign-ins and nothing says which: a note, no dialog.
  run(run_sign_out(shell, std::nullopt, false, SignOutVia::DeepLink));
  EXPECT_EQ(lock_shell_state(*shell)->current_notice->title, std::string(kChooseSignOut));
  EXPECT_TRUE(desktop->dialogs().empty());

  // From here on the confirmation is answered with no.
  desktop->confirms = false;
  run(run_sign_out(shell, std::string("acme"), false, SignOutVia::AppMenu));
  // The count covers all three attempts, so the single dialog is the one for Acme that was
  // declined.
  EXPECT_EQ(desktop->dialogs().size(), 1u);

  // Checked last, so it holds for the unknown id, the unclear target and the declined dialog
  // together.
  EXPECT_TRUE(tool_runs().empty());
  EXPECT_TRUE(usage_names().empty());
}

TEST_F(SignOut, AFailureIsToldAndChangesNothing) {
  // The tool reports failure twice over, by exit code 1 and by an error object on stdout; the
  // object's message is what the user gets to read.
  scenario({{"logout",
             {{"stdout", json{{"error", {{"code", "LOGOUT_FAILED"}, {"message", "Disk full."}}}}},
              {"exit", 1}}}});
  signed_in(two);

  // This run comes before locate_tool on purpose: the user confirms, and the failure is then that
  // the tool is not ready. The second run reaches the tool and fails there.
  run(run_sign_out(shell, std::string("acme"), false, SignOutVia::AppMenu));
  locate_tool();
  run(run_sign_out(shell, std::string("acme"), false, SignOutVia::AppMenu));

  const auto asked = desktop->dialogs();
  // Two dialogs per attempt, the confirmation and then the failure, so the failures sit at index 1
  // and 3.
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[1].title, "Couldn\u2019t sign out");
  EXPECT_EQ(asked[1].message, kToolNotReady);
  EXPECT_EQ(asked[3].title, "Couldn\u2019t sign out");
  EXPECT_EQ(asked[3].message, "Disk full.");
  // A failed logout is not followed by a refresh, so the list compared below is the one set up at
  // the start.
  EXPECT_EQ(whoami_runs(), 0u);
  EXPECT_TRUE(usage_names().empty());
  EXPECT_EQ(lock_shell_state(*shell)->organisations, two);
}

}  // namespace
}  // namespace tessellon::shell
