// Browser sign-in with the stand-in tool's login stream: landing, failures on the page, cancel,
// the re-check, and reports of a sign-in that already ended.
#include "shell/accounts/sign_in.hpp"

#include <gtest/gtest.h>

#include "account_test_support.hpp"
#include "shell/navigation/accounts_peer.hpp"
#include "shell/navigation/link_actions.hpp"
#include "shell/navigation/navigation.hpp"

namespace tessellon::shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using telemetry::SignInVia;
using testing::LogCapture;

const json kAuthorize = {{"type", "authorize-url"}, {"url", "https://auth.example/device?c=1"}};
// The name "Acme" differs on purpose from the one whoami gives below, which shows whose answer
// fills the organisation list.
const json kSignedInAcme = {{"type", "signed-in"},
                            {"account", {{"email", "ada@example.com"}}},
                            {"organization", {{"id", "acme"}, {"name", "Acme"}}}};

// Builds the tool's answer to `whoami` with one sign-in per id, all under the same account and
// with the id doubling as the name. An empty list gives signedIn false.
json whoami(std::vector<std::string> ids) {
  json sign_ins = json::array();
  for (const auto& id : ids) {
    sign_ins.push_back({{"account", {{"email", "ada@example.com"}}},
                        {"organization", {{"id", id}, {"name", id}}}});
  }
  return {{"stdout", json{{"signedIn", !ids.empty()}, {"signIns", sign_ins}}}};
}

class SignIn : public testing::AccountFlowTest {
 protected:
  // Empty when the main view is some other page, so a test can assert on it before looking at its
  // fields.
  std::optional<view::SigningIn> signing_in_page() {
    const View v = main_view();
    if (!std::holds_alternative<view::SigningIn>(v)) return std::nullopt;
    return std::get<view::SigningIn>(v);
  }
  // Waits (generously) until the pending sign-in has the tool's authorization URL.
  bool wait_for_authorize_url() {
    // The lock is taken anew for each try and released in between, so the sign-in under test can
    // store its URL.
    return testing::eventually([&] {
      auto model = lock_shell_state(*shell);
      return model->pending_sign_in && model->pending_sign_in->authorize_url.has_value();
    });
  }
  std::size_t count(std::string_view name) {
    const auto names = usage_names();
    return static_cast<std::size_t>(std::ranges::count(names, name));
  }
  std::vector<json> login_runs() {
    std::vector<json> runs;
    // The tool's records also hold `whoami` runs. These are dropped and the order is kept, so
    // index 0 is the first login.
    for (const auto& r : records()) {
      if (r.at("args").at(0) == "login") runs.push_back(r);
    }
    return runs;
  }
};

TEST_F(SignIn, TheAuthorizeUrlShowsAndSignedInLandsInTheOrganisation) {
  scenario(
      {{"login", {{"lines", json::array({{{"text", kAuthorize}}, {{"text", kSignedInAcme}}})}}},
       {"whoami", whoami({"acme"})}});
  locate_tool();
  LogCapture logs;
  run(run_sign_in(shell, "acme", LoginScreen::Join, SignInVia::AppMenu));

  const auto runs = login_runs();
  ASSERT_EQ(runs.size(), 1u);
  // The request shows in the arguments: "acme" becomes --organization acme, and LoginScreen::Join
  // becomes --join.
  EXPECT_EQ(runs[0].at("args"), json::array({"login", "--json", "--client", "desktop",
                                             "--organization", "acme", "--join"}));
  // Landing replaces the sign-in page, so the URL is visible only in passing. The test therefore
  // searches every state sent to the page, not just the last.
  bool url_shown = false;
  for (const auto& state : desktop->main_states()) {
    url_shown |= json::parse(state).at("view").value("authorizeUrl", "") ==
                 "https://auth.example/device?c=1";
  }
  EXPECT_TRUE(url_shown);
  EXPECT_TRUE(landed_at("/o/acme"));
  // The list holds "acme" as the name, as in whoami's answer, and not the "Acme" of the signed-in
  // event.
  EXPECT_EQ(lock_shell_state(*shell)->organisations,
            (std::vector<Organisation>{{"acme", "ada@example.com", "acme"}}));
  EXPECT_FALSE(lock_shell_state(*shell)->pending_sign_in);
  EXPECT_EQ(lock_shell_state(*shell)->last_sign_in_request,
            (SignInRequest{"acme", LoginScreen::Join}));
  EXPECT_EQ(usage_names(),
            (std::vector<std::string>{"auth.sign_in_started", "auth.sign_in_completed"}));
  EXPECT_EQ(usage_event("auth.sign_in_completed")->properties.at("via"),
            telemetry::PropertyValue(std::string("app_menu")));
  EXPECT_TRUE(logs.contains("info: signed in"));
}

TEST_F(SignIn, ASignedInEventWithoutAnOrganisationLandsAtTheWorkbenchStart) {
  // Neither the event nor whoami names an organisation, so there is no organisation path to open
  // and the landing is at "/".
  scenario(
      {{"login",
        {{"lines",
          json::array({{{"text", {{"type", "signed-in"}, {"account", {{"email", "a@x"}}}}}}})}}},
       {"whoami", {{"stdout", json{{"signedIn", true}}}}}});
  locate_tool();
  run(run_sign_in(shell, std::nullopt, LoginScreen::None, SignInVia::SignInScreen));
  EXPECT_TRUE(landed_at("/"));
  EXPECT_EQ(usage_event("auth.sign_in_completed")->properties.at("via"),
            telemetry::PropertyValue(std::string("sign_in_screen")));
}

TEST_F(SignIn, FailuresStayOnThePageWithTheirText) {
  struct Case {
    json answer;
    std::string page_error;
    std::string usage;
  };
  // Shown whenever the tool gives no usable message. In the second case the message is a single
  // space, which is blank once trimmed, so this text replaces it.
  const std::string fixed(kSignInDidNotFinish);
  const std::vector<Case> cases{
      {{{"lines",
         json::array(
             {{{"text",
                {{"type", "error"}, {"code", "AUTH_DENIED"}, {"message", "  Access denied. "}}}}})},
        {"exit", 1}},
       "Access denied.",
       "auth.sign_in_failed"},
      // A cancel code counts as cancelled, yet the page shows what happened.
      {{{"lines",
         json::array(
             {{{"text", {{"type", "error"}, {"code", "USER_CANCELLED"}, {"message", " "}}}}})}},
       fixed,
       "auth.sign_in_cancelled"},
      // The stream ended with no outcome: the tool's failure, even with exit status 0.
      {{{"lines", json::array({{{"text", {{"type", "waiting"}}}}})}}, fixed, "auth.sign_in_failed"},
      // ... and its JSON error, printed as a line that is no event, explains it.
      {{{"lines", json::array({{{"text", {{"type", "waiting"}}}},
                               {{"text",
                                 {{"error",
                                   {{"code", "BROWSER_CLOSED"},
                                    {"message", "The browser was closed."}}}}}}})},
        {"exit", 1}},
       "The browser was closed.",
       "auth.sign_in_failed"},
  };
  locate_tool();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.dump());
    scenario({{"login", c.answer}});
    // Turning tracking off and on again empties the queued events, so each case sees only its own
    // two.
    usage->set_tracking_mode(false);
    usage->set_tracking_mode(true);
    run(run_sign_in(shell, std::nullopt, LoginScreen::None, SignInVia::DeepLink));
    const auto page = signing_in_page();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->error, c.page_error);
    EXPECT_EQ(page->authorize_url, std::nullopt);
    EXPECT_EQ(usage_names(), (std::vector<std::string>{"auth.sign_in_started", c.usage}));
    EXPECT_FALSE(lock_shell_state(*shell)->pending_sign_in);
    // A failure never navigates: the user stays on the sign-in page, where the error is.
    EXPECT_TRUE(desktop->navigations().empty());
  }
}

TEST_F(SignIn, WithoutTheToolItFailsAsNotReady) {
  // locate_tool is left out on purpose, so the sign-in fails before any login run.
  scenario({});
  LogCapture logs;
  run(run_sign_in(shell, std::nullopt, LoginScreen::None, SignInVia::AppMenu));
  EXPECT_EQ(signing_in_page()->error, std::string(kToolNotReady));
  EXPECT_TRUE(logs.contains("warning: sign-in failed: NOT_READY"));
  auto failed = usage_event("auth.sign_in_failed");
  ASSERT_TRUE(failed);
  // Usage events have their own error names: what the log calls NOT_READY is counted as not_found.
  EXPECT_EQ(failed->properties.at("error_code"),
            telemetry::PropertyValue(std::string("not_found")));
}

TEST_F(SignIn, CancellingKillsTheToolAndAWaitingSignInIsNotStartedTwice) {
  // The tool prints its URL and then hangs, so the sign-in stays pending until something ends it.
  scenario({{"login", {{"lines", json::array({{{"text", kAuthorize}}})}, {"hang", true}}}});
  locate_tool();
  LogCapture logs;
  // Spawned rather than run, because this sign-in does not end by itself.
  JoinHandle running = spawn(
      rt_.executor(), run_sign_in(shell, std::nullopt, LoginScreen::None, SignInVia::AppMenu));
  // Waiting for the URL makes sure the tool is really running; cancelling earlier might leave no
  // process to check.
  ASSERT_TRUE(wait_for_authorize_url());

  // A second start while one runs only shows its page again.
  run(run_sign_in(shell, "other", LoginScreen::Signup, SignInVia::DeepLink));
  EXPECT_EQ(signing_in_page(), (view::SigningIn{"https://auth.example/device?c=1", std::nullopt}));
  EXPECT_EQ(login_runs().size(), 1u);
  // Still the first start's request, with no organisation and no screen. Had the second call
  // stored "other" and Signup, trying again would repeat a sign-in that never ran.
  EXPECT_EQ(lock_shell_state(*shell)->last_sign_in_request, (SignInRequest{}));

  // Gives the cancel a place to go back to; the landing at the end expects this very path.
  lock_shell_state(*shell)->local_workbench_path = "/o/acme/projects";
  run(cancel_sign_in(shell));
  // Lets the spawned sign-in finish first, so that an event it might still add would show in the
  // checks below.
  testing::run_task(rt_, running.join());
  const pid_t pid = login_runs().at(0).at("pid").get<pid_t>();
  EXPECT_TRUE(testing::process_gone(pid));
  EXPECT_TRUE(logs.contains("info: sign-in cancelled"));
  EXPECT_EQ(usage_names(),
            (std::vector<std::string>{"auth.sign_in_started", "auth.sign_in_cancelled"}));
  EXPECT_FALSE(lock_shell_state(*shell)->pending_sign_in);
  EXPECT_TRUE(landed_at("/o/acme/projects"));
}

TEST_F(SignIn, CancelWithNothingPendingStillShowsTheWorkbench) {
  scenario({});
  // There is no sign-in to end, so no cancel event is counted, but the user still gets the
  // workbench.
  run(cancel_sign_in(shell));
  EXPECT_TRUE(landed_at(std::nullopt));
  EXPECT_TRUE(usage_names().empty());
}

TEST_F(SignIn, ARecheckLandsFirstAndEndsTheToolsRun) {
  // The tool holds back its signed-in line until this file exists. That gives whoami time to see
  // the sign-in before the login run reports it.
  const auto gate = dir_.path() / "browser-done";
  scenario({{"login",
             {{"lines", json::array({{{"text", kAuthorize}},
                                     {{"text", kSignedInAcme}, {"after_file", gate.string()}}})}}},
            {"whoami", whoami({"acme"})}});
  locate_tool();
  LogCapture logs;
  JoinHandle running = spawn(
      rt_.executor(), run_sign_in(shell, std::nullopt, LoginScreen::None, SignInVia::AppMenu));
  ASSERT_TRUE(wait_for_authorize_url());
  // Kept now because landing clears the pending sign-in, and the late report at the end needs the
  // old id.
  const std::uint64_t first = lock_shell_state(*shell)->pending_sign_in->id;

  // acme was not signed in when this sign-in began, so whoami naming it now is enough to land.
  run(recheck_pending_sign_in(shell, false));
  EXPECT_TRUE(logs.contains("info: signed in (seen before the CLI reported it)"));
  EXPECT_TRUE(landed_at("/o/acme"));
  EXPECT_FALSE(lock_shell_state(*shell)->pending_sign_in);

  // The `login` run ends with the sign-in, so a new sign-in never runs beside it.
  const pid_t pid = login_runs().at(0).at("pid").get<pid_t>();
  const bool gone = testing::process_gone(pid);
  EXPECT_TRUE(gone);
  // Opens the gate for a tool that outlived its sign-in; otherwise the join below could wait
  // forever. The test has already failed by then.
  if (!gone) testing::write_file(gate, "");
  testing::run_task(rt_, running.join());
  // The tool is stopped here as in a cancel, but the sign-in succeeded, so neither the log nor the
  // usage events may call it cancelled.
  EXPECT_FALSE(logs.contains("info: sign-in cancelled"));
  EXPECT_EQ(usage_names(),
            (std::vector<std::string>{"auth.sign_in_started", "auth.sign_in_completed"}));

  // A URL reported for the ended sign-in changes neither model nor page.
  show_shell_page(*shell, view::SigningIn{});
  // Counted after the page is shown, so any further state sent for the late URL would be noticed.
  const auto states = desktop->main_states().size();
  set_authorize_url(*shell, first, "https://auth.example/late");
  EXPECT_EQ(signing_in_page(), (view::SigningIn{}));
  EXPECT_EQ(desktop->main_states().size(), states);
}

TEST_F(SignIn, FocusRechecksAreThrottledAndNeverLandAnOrganisationSignedInBefore) {
  scenario({{"whoami", whoami({"acme"})}});
  locate_tool();
  {
    auto model = lock_shell_state(*shell);
    // Placed by hand with acme already in the list from before. whoami reports only acme, so
    // nothing is new and no re-check can land, although the last request asks for acme.
    model->pending_sign_in = PendingSignIn{.organisations_before = {"acme"}, .id = 7};
    model->last_sign_in_request = SignInRequest{"acme", LoginScreen::None};
  }
  LogCapture logs;
  run(recheck_pending_sign_in(shell, true));
  // true marks a re-check on focus. This one follows the first too closely and does not run the
  // tool, so one record remains; passing false skips the limit and makes it two.
  run(recheck_pending_sign_in(shell, true));
  EXPECT_EQ(records().size(), 1u);
  run(recheck_pending_sign_in(shell, false));
  EXPECT_EQ(records().size(), 2u);
  EXPECT_TRUE(logs.contains("info: the sign-in has not landed yet; still waiting for the browser"));
  EXPECT_TRUE(lock_shell_state(*shell)->pending_sign_in);
  EXPECT_TRUE(desktop->navigations().empty());

  // The browser's "done" link re-checks at once, however recent the last re-check was.
  lock_shell_state(*shell)->boot_phase = BootPhase::Ready;
  run(run_link_action(AppLink{app_link::AuthDone{}}, shell, LinkSender::DeepLink, main_ask::User{}));
  EXPECT_EQ(records().size(), 3u);

  // Nothing pending: no tool run at all.
  lock_shell_state(*shell)->pending_sign_in.reset();
  run(recheck_pending_sign_in(shell, false));
  EXPECT_EQ(records().size(), 3u);
}

TEST_F(SignIn, TryAgainRepeatsTheLastRequestAsARetry) {
  // The stream ends without an outcome, so each run fails by itself and leaves nothing pending.
  // Otherwise the second retry would only show the page again.
  scenario({{"login", {{"lines", json::array({{{"text", {{"type", "waiting"}}}}})}}}});
  locate_tool();
  // No sign-in has been asked for yet, so the default request is repeated: no organisation and no
  // screen flag.
  run(retry_sign_in(shell));
  EXPECT_EQ(login_runs().at(0).at("args"), json::array({"login", "--json", "--client", "desktop"}));
  lock_shell_state(*shell)->last_sign_in_request = SignInRequest{"o_2", LoginScreen::Signup};
  run(retry_sign_in(shell));
  EXPECT_EQ(login_runs().at(1).at("args"), json::array({"login", "--json", "--client", "desktop",
                                                        "--organization", "o_2", "--signup"}));
  // A retry is counted under its own name, whatever started the first attempt.
  EXPECT_EQ(usage_event("auth.sign_in_started")->properties.at("via"),
            telemetry::PropertyValue(std::string("retry")));
}

TEST(SignInRules, ErrorTextAndNewOrganisations) {
  EXPECT_EQ(sign_in_error_text("  Denied.\n"), "Denied.");
  EXPECT_EQ(sign_in_error_text(" \t"), kSignInDidNotFinish);
  EXPECT_EQ(sign_in_error_text(std::nullopt), kSignInDidNotFinish);

  // Takes the ids signed in now, those from before, and the id asked for, if any. Without a wanted
  // id the first new one wins: a, b, c less a gives b. With one, only that id counts, so in the
  // fourth call "a" is new but the answer is still empty, because the wanted "b" was there before.
  EXPECT_EQ(newly_signed_in({"a", "b", "c"}, {"a"}, std::nullopt), "b");
  EXPECT_EQ(newly_signed_in({"a"}, {"a"}, std::nullopt), std::nullopt);
  EXPECT_EQ(newly_signed_in({"a", "b"}, {}, std::string("b")), "b");
  EXPECT_EQ(newly_signed_in({"a", "b"}, {"b"}, std::string("b")), std::nullopt);
  EXPECT_EQ(newly_signed_in({"a"}, {}, std::string("b")), std::nullopt);
  // An entry without an id is skipped, so it can never count as newly signed in.
  EXPECT_EQ(organisation_ids({{"A", "", "a"}, {"your organisation", "", std::nullopt}}),
            std::vector<std::string>{"a"});
}

TEST(SignInRules, OnlyTheMatchingSignInIsTaken) {
  testing::ShellHarness h;
  lock_shell_state(*h.shell)->pending_sign_in = PendingSignIn{.id = 4};
  // A report carrying id 3 belongs to a sign-in that is over. It must leave number 4 pending and
  // untouched, which the next checks rely on when they read it.
  EXPECT_FALSE(take_pending_sign_in(*h.shell, 3));
  set_authorize_url(*h.shell, 3, "https://old");
  EXPECT_FALSE(lock_shell_state(*h.shell)->pending_sign_in->authorize_url);
  set_authorize_url(*h.shell, 4, "https://new");
  EXPECT_EQ(lock_shell_state(*h.shell)->pending_sign_in->authorize_url, "https://new");
  // Taking hands over the pending sign-in and clears it in one go, so of several parties trying to
  // end the same sign-in only one gets it.
  EXPECT_EQ(take_pending_sign_in(*h.shell, 4)->id, 4u);
  EXPECT_FALSE(lock_shell_state(*h.shell)->pending_sign_in);
}

}  // namespace
}  // namespace tessellon::shell
