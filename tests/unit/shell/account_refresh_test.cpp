#include "shell/accounts/account_refresh.hpp"

#include <gtest/gtest.h>

#include "shell_test_support.hpp"
#include "test_support.hpp"

namespace tessellon::shell {
namespace {

using nlohmann::json;
using testing::LogCapture;
using testing::ShellHarness;

TEST(OrganisationName, BlankNamesFallBack) {
  EXPECT_EQ(organisation_display_name("Acme", std::string("o1")), "Acme");
  // Whitespace alone counts as blank, so the id takes the name's place.
  EXPECT_EQ(organisation_display_name(" \t", std::string("o1")), "o1");
  // With neither a name nor an id the result is an empty string, not a placeholder.
  EXPECT_EQ(organisation_display_name("", std::nullopt), "");
}

TEST(OrganisationsFromWhoami, SignInsKeepOrderAndFallBackToTheId) {
  cli::Whoami who;
  who.signed_in = true;
  // The second sign-in has no email and a name of three spaces: its email becomes an empty string
  // and its name the id, "o2".
  who.sign_ins = {{{std::string("a@x"), std::nullopt}, {"o1", "Acme"}},
                  {{std::nullopt, std::nullopt}, {"o2", "   "}}};
  EXPECT_EQ(organisations_from_whoami(who),
            (std::vector<Organisation>{{"Acme", "a@x", "o1"}, {"o2", "", "o2"}}));
}

TEST(OrganisationsFromWhoami, WithoutSignIns) {
  cli::Whoami who;
  who.signed_in = true;
  // Signed in with no details at all still gives one entry, under a generic name, so the list is
  // not empty while signed in.
  EXPECT_EQ(organisations_from_whoami(who),
            (std::vector<Organisation>{{"your organisation", "", std::nullopt}}));
  who.organization = cli::LoginOrganization{std::string("o9"), " "};
  who.account = cli::WhoamiAccount{std::string("b@x"), std::nullopt};
  // The sign-out of a single organisation names none: the id stays out of the entry.
  EXPECT_EQ(organisations_from_whoami(who),
            (std::vector<Organisation>{{"o9", "b@x", std::nullopt}}));
  // The organisation and account set above are still there: signed_in alone decides that the list
  // is empty.
  who.signed_in = false;
  EXPECT_TRUE(organisations_from_whoami(who).empty());
}

TEST(RebuildAccountMenu, LeavesTheHostedWorkspaceWithANoteWhenItsOrganisationWentAway) {
  using Orgs = std::vector<Organisation>;
  const Orgs acme_and_beta{{"Acme", "a@x", "o1"}, {"Beta", "b@x", "o2"}};
  struct Case {
    const char* name;
    MainSpace space;
    std::optional<std::string> shown;  // the hosted workspace's organisation
    Orgs before;
    Orgs after;
    std::optional<std::string> note;
  };
  // A named note needs the shown organisation in the list before and not after: "o1" qualifies
  // once only Beta is left, while "o7" was not listed before, so its absence tells nothing. Where
  // the shown organisation is unknown, only a list going from some entries to none gives the
  // general note.
  const Case cases[] = {
      {"shown one signed out",
       MainSpace::HostedWorkspace,
       "o1",
       acme_and_beta,
       {{"Beta", "b@x", "o2"}},
       "Acme was signed out on this computer."},
      {"shown one kept",
       MainSpace::HostedWorkspace,
       "o1",
       acme_and_beta,
       {{"Acme", "a@x", "o1"}},
       std::nullopt},
      {"shown one never listed", MainSpace::HostedWorkspace, "o7", acme_and_beta, {}, std::nullopt},
      {"unknown one, all signed out",
       MainSpace::HostedWorkspace,
       std::nullopt,
       acme_and_beta,
       {},
       "This computer was signed out."},
      {"unknown one, none before", MainSpace::HostedWorkspace, std::nullopt, {}, {}, std::nullopt},
      {"not the hosted workspace", MainSpace::ShellPage, "o1", acme_and_beta, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new shell for each row, so no notice or list is left over from the row before.
    ShellHarness h;
    {
      auto model = lock_shell_state(*h.shell);
      model->main_space = c.space;
      model->hosted_organisation = c.shown;
      model->organisations = c.before;
    }
    // Set beforehand so that the check below can tell a cleared flag from a kept one: it stays
    // while an organisation is left and drops with the last.
    h.shell->nav.write()->handoff_pending = true;
    rebuild_account_menu(h.shell, c.after);
    // Runs whatever the rebuild queued on the harness's context before the results are read.
    h.io.run();
    EXPECT_EQ(lock_shell_state(*h.shell)->organisations, c.after);
    EXPECT_EQ(h.shell->nav.read()->signed_in, !c.after.empty());
    EXPECT_EQ(h.shell->nav.read()->handoff_pending, !c.after.empty());
    std::optional<std::string> shown_note;
    if (const auto notice = lock_shell_state(*h.shell)->current_notice) shown_note = notice->title;
    EXPECT_EQ(shown_note, c.note);
  }
}

class AccountRefreshRun : public testing::StandinFixture {
 protected:
  // Left out by a test that wants a shell without a tool.
  void locate_tool() { *harness_.shell->cli.write() = tool(); }
  std::size_t whoami_runs() const { return records().size(); }
  ShellHarness harness_;
};

TEST_F(AccountRefreshRun, UnforcedRefreshIsThrottledAndForcedOneRunsAgain) {
  scenario({{"whoami", {{"stdout", json{{"signedIn", false}}}}}});
  locate_tool();
  {
    auto model = lock_shell_state(*harness_.shell);
    // Seeded so that an empty list afterwards shows that the answer replaced it.
    model->organisations = {{"Stale", "", "s"}};
  }
  EXPECT_EQ(testing::run_task(rt_, refresh_account_now(harness_.shell, false)),
            AccountRefresh::NotSignedIn);
  EXPECT_EQ(whoami_runs(), 1u);
  EXPECT_TRUE(lock_shell_state(*harness_.shell)->organisations.empty());
  EXPECT_FALSE(harness_.shell->nav.read()->signed_in);

  // Stored while the throttle holds: answered from the list, nothing runs.
  lock_shell_state(*harness_.shell)->organisations = {{"Kept", "", "k"}};
  EXPECT_EQ(testing::run_task(rt_, refresh_account_now(harness_.shell, false)),
            AccountRefresh::SignedIn);
  EXPECT_EQ(whoami_runs(), 1u);

  // Forcing gets past the throttle: the count goes from 1 to 2 and the tool's answer wins over the
  // stored "Kept" entry.
  EXPECT_EQ(testing::run_task(rt_, refresh_account_now(harness_.shell, true)),
            AccountRefresh::NotSignedIn);
  EXPECT_EQ(whoami_runs(), 2u);
}

TEST_F(AccountRefreshRun, SignedInAnswerFillsTheModelAndNav) {
  scenario({{"whoami",
             {{"stdout",
               json{{"signedIn", true},
                    {"signIns",
                     json::array({json{{"account", {{"email", "a@x"}}},
                                       {"organization", {{"id", "o1"}, {"name", "Acme"}}}}})}}}}}});
  locate_tool();
  EXPECT_EQ(testing::run_task(rt_, refresh_account_now(harness_.shell, true)),
            AccountRefresh::SignedIn);
  EXPECT_EQ(lock_shell_state(*harness_.shell)->organisations,
            (std::vector<Organisation>{{"Acme", "a@x", "o1"}}));
  EXPECT_TRUE(harness_.shell->nav.read()->signed_in);
}

TEST_F(AccountRefreshRun, FailureKeepsTheListAndLogs) {
  // Output that cannot be parsed gives Unknown, not NotSignedIn, so a broken answer does not sign
  // the user out in the menu.
  scenario({{"whoami", {{"stdout", "not json"}}}});
  locate_tool();
  lock_shell_state(*harness_.shell)->organisations = {{"Kept", "", "k"}};
  LogCapture logs;
  EXPECT_EQ(testing::run_task(rt_, refresh_account_now(harness_.shell, true)),
            AccountRefresh::Unknown);
  EXPECT_EQ(lock_shell_state(*harness_.shell)->organisations,
            (std::vector<Organisation>{{"Kept", "", "k"}}));
  bool logged = false;
  for (const auto& line : logs.lines()) logged |= line.starts_with("warning: whoami: ");
  EXPECT_TRUE(logged);
}

// locate_tool is not called, so the refresh has nothing to run; unlike a failed run, this leaves
// no warning in the log.
TEST_F(AccountRefreshRun, NoToolIsUnknownAndSilent) {
  scenario({});
  LogCapture logs;
  EXPECT_EQ(testing::run_task(rt_, refresh_account_now(harness_.shell, true)),
            AccountRefresh::Unknown);
  EXPECT_EQ(whoami_runs(), 0u);
  EXPECT_TRUE(logs.lines().empty());
}

}  // namespace
}  // namespace tessellon::shell
