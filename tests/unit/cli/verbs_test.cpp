#include "cli/verbs.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "cli/release.hpp"
#include "test_support.hpp"

namespace tessellon::cli {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::run_task;
using Args = std::vector<std::string>;

// Short names for the answer kinds keep the rows of the table below readable.
constexpr auto Typed = AnswerKind::Typed;
constexpr auto None = AnswerKind::None;
constexpr auto Stream = AnswerKind::Stream;

// Every command line the app can give the tool, with its time limit and the kind of its answer.
TEST(Verbs, EveryCommandLineLimitAndAnswerKind) {
  // Each row sets a built request beside the parts it must consist of. A new verb or a changed
  // limit needs its row here, since the comparison covers the whole request.
  struct Row {
    std::string name;
    VerbRequest built;
    Args args;
    // Empty means that the run is never stopped by time, as for the notifications, which are
    // listened to for as long as the app wants.
    std::optional<std::chrono::seconds> limit;
    // This is about how the output is used and not about the --json flag: the open-with rows pass
    // the flag and still expect no answer.
    AnswerKind kind;
    // The folder and the input default to empty, so only the init and track rows have to give
    // them.
    std::optional<std::string> cwd = {};
    std::optional<std::string> stdin = {};
  };
  // The register row expects the literal "1" for this value, so raising the highest protocol makes
  // that row fail until it is changed too.
  const std::uint32_t protocol = release_description().protocol.max;
  // No list of agents means all of them and gives --all, but an empty list must not: it gives a
  // bare double dash with no ids, so nothing is stopped by accident. The dash also keeps an id
  // such as -a2 from being read as an option. Texts with spaces stay one argument, without quotes.
  // Only the local daemon start asks for --prefer-newest; the remote one leaves it out.
  const std::vector<Row> rows{
      {"desktop hello", request::desktop_hello(), {"desktop", "hello", "--json"}, 20s, Typed},
      {"register",
       request::desktop_register("/opt/Tessellon App/app", "0.1.0", protocol),
       {"desktop", "register", "--app-path", "/opt/Tessellon App/app", "--app-version", "0.1.0",
        "--protocol", "1", "--json"},
       20s,
       Typed},
      {"daemon start",
       request::daemon_start(),
       {"daemon", "start", "--json", "--prefer-newest"},
       60s,
       Typed},
      {"daemon stop", request::daemon_stop(), {"daemon", "stop"}, 10s, None},
      {"remote hello", request::remote_hello(), {"desktop", "hello", "--json"}, 20s, Typed},
      {"remote daemon start",
       request::remote_daemon_start(),
       {"daemon", "start", "--json"},
       60s,
       Typed},
      {"agents", request::desktop_agents(), {"desktop", "agents", "--json"}, 20s, Typed},
      {"stop all agents",
       request::stop_agents(std::nullopt),
       {"desktop", "agents", "stop", "--json", "--all"},
       45s,
       Typed},
      {"stop some agents",
       request::stop_agents(Args{"a1", "-a2"}),
       {"desktop", "agents", "stop", "--json", "--", "a1", "-a2"},
       45s,
       Typed},
      {"stop an empty list",
       request::stop_agents(Args{}),
       {"desktop", "agents", "stop", "--json", "--"},
       45s,
       Typed},
      {"web link",
       request::desktop_web_link("/workspace/t 1", std::nullopt),
       {"desktop", "web-link", "--next", "/workspace/t 1", "--json"},
       45s,
       Typed},
      {"web link for an organisation",
       request::desktop_web_link("/workspace", "o1"),
       {"desktop", "web-link", "--next", "/workspace", "--organization", "o1", "--json"},
       45s,
       Typed},
      {"open with auto",
       request::desktop_open_with(OpenWith::Auto),
       {"desktop", "open-with", "auto", "--json"},
       20s,
       None},
      {"open with the app",
       request::desktop_open_with(OpenWith::App),
       {"desktop", "open-with", "app", "--json"},
       20s,
       None},
      {"open with the browser",
       request::desktop_open_with(OpenWith::Browser),
       {"desktop", "open-with", "browser", "--json"},
       20s,
       None},
      {"whoami", request::whoami(), {"whoami", "--json"}, 20s, Typed},
      {"logout", request::logout(logout_target::Unspecified{}), {"logout", "--json"}, 45s, Typed},
      {"logout one",
       request::logout(logout_target::Organization{"o1"}),
       {"logout", "--json", "--organization", "o1"},
       45s,
       Typed},
      {"logout all",
       request::logout(logout_target::All{}),
       {"logout", "--json", "--all"},
       45s,
       Typed},
      {"login",
       request::login(std::nullopt, LoginScreen::None),
       {"login", "--json", "--client", "desktop"},
       900s,
       Stream},
      {"login to sign up",
       request::login("o1", LoginScreen::Signup),
       {"login", "--json", "--client", "desktop", "--organization", "o1", "--signup"},
       900s,
       Stream},
      {"login to join",
       request::login(std::nullopt, LoginScreen::Join),
       {"login", "--json", "--client", "desktop", "--join"},
       900s,
       Stream},
      {"update check",
       request::update_check(std::nullopt),
       {"update", "--check", "--json"},
       45s,
       Typed},
      {"update check on a channel",
       request::update_check("beta"),
       {"update", "--check", "--json", "--channel", "beta"},
       45s,
       Typed},
      {"update", request::update_stream(std::nullopt), {"update", "--json"}, 1200s, Stream},
      {"update on a channel",
       request::update_stream("canary"),
       {"update", "--json", "--channel", "canary"},
       1200s,
       Stream},
      {"self install",
       request::self_install(std::nullopt, false),
       {"self", "install", "--path-setup", "auto", "--installed-by", "desktop", "--json"},
       180s,
       Typed},
      {"self install a copy",
       request::self_install("/opt/app/cli/tessellon", true),
       {"self", "install", "--from", "/opt/app/cli/tessellon", "--path-setup", "skip",
        "--installed-by", "desktop", "--json"},
       180s,
       Typed},
      {"self status", request::self_status(), {"self", "status", "--json"}, 20s, Typed},
      {"self uninstall", request::self_uninstall(), {"self", "uninstall", "--json"}, 180s, Typed},
      {"projects add",
       request::projects_add("/home/ada/my site"),
       {"projects", "add", "/home/ada/my site", "--json"},
       20s,
       Typed},
      {"init", request::init_in_folder("/home/ada/site"), {"init"}, 180s, None, "/home/ada/site"},
      {"track",
       request::desktop_track("{\"a\":1}\n"),
       {"desktop", "track", "--json"},
       10s,
       Typed,
       {},
       "{\"a\":1}\n"},
      {"telemetry on",
       request::switch_telemetry(true),
       {"telemetry", "enable", "--json"},
       20s,
       Typed},
      {"telemetry off",
       request::switch_telemetry(false),
       {"telemetry", "disable", "--json"},
       20s,
       Typed},
      {"notifications",
       request::desktop_notifications(),
       {"desktop", "notifications", "--json"},
       std::nullopt,
       Stream},
  };
  for (const auto& row : rows) {
    // The fields are given by position: arguments, limit, kind, folder, input. An optional that a
    // row leaves empty has to be empty in the request too.
    EXPECT_EQ(row.built, (VerbRequest{row.args, row.limit, row.kind, row.cwd, row.stdin}))
        << row.name;
    const bool json_answer =
        std::find(row.args.begin(), row.args.end(), "--json") != row.args.end();
    // The equality works both ways: the two named rows must not have --json, and a new row without
    // it fails until its name is added here.
    EXPECT_EQ(json_answer, row.name != "daemon stop" && row.name != "init") << row.name;
  }
}

TEST(Verbs, RequestsBecomeRunsOfTheGivenTool) {
  // The tool has a fixed argument of its own, so that the checks can show where it ends up.
  const CliTool tool{"/usr/bin/tessellon", {"--dev"}, "/bin", std::nullopt};
  ToolRun run = tool_run(tool, request::init_in_folder("/srv/p"));
  EXPECT_EQ(run.tool, tool);
  // The fixed --dev stays in the tool and is not mixed into the arguments of the run; run_tool
  // puts the two together later.
  EXPECT_EQ(run.args, Args{"init"});
  EXPECT_EQ(run.timeout, 180s);
  EXPECT_EQ(run.cwd, "/srv/p");

  StreamRun stream = stream_run(tool, request::desktop_notifications());
  EXPECT_EQ(stream.timeout, std::nullopt);  // never stopped by a time limit
  // A stream keeps the limit of its request if it has one: the sign-in still ends after 900
  // seconds, unlike the notifications above.
  EXPECT_EQ(stream_run(tool, request::login(std::nullopt, LoginScreen::None)).timeout, 900s);
}

// Adds nothing to the base fixture and only gives these tests a suite name of their own.
class VerbRuns : public testing::StandinFixture {};

TEST_F(VerbRuns, TypedVerbsReadTheirAnswer) {
  // The hello answer has a line of plain text before its JSON, which the reader must get past. The
  // whoami output has no JSON at all and must fail. The track answer leaves out one field of its
  // result.
  scenario(
      {{"desktop hello", {{"stdout", "starting\n" + testing::sample_hello_answer().dump() + "\n"}}},
       {"whoami", {{"stdout", "signed in as somebody\n"}}},
       {"desktop track",
        {{"read_stdin", true}, {"stdout", json{{"accepted", 2}, {"rejected", 0}}}}}});
  auto hello = run_task(rt_, desktop_hello(tool()));
  ASSERT_TRUE(hello) << cli_error_text(hello.error());
  EXPECT_EQ(hello->cli.version, "1.4.2");

  auto who = run_task(rt_, whoami(tool()));
  ASSERT_FALSE(who);
  // The parser's own words are fetched by parsing the same text here, so the test does not depend
  // on how the JSON library phrases its errors.
  EXPECT_EQ(cli_error_text(who.error()),
            "`tessellon whoami` answered in a shape this app does not understand (" +
                util::parse_json("signed in as somebody").error() + ").");

  const std::string events = "{\"event\":\"a\"}\n{\"event\":\"b\"}\n";
  auto tracked = run_task(rt_, desktop_track(tool(), events));
  ASSERT_TRUE(tracked) << cli_error_text(tracked.error());
  // The answer gave only accepted and rejected, so the third field falls back to false.
  EXPECT_EQ(*tracked, (TrackResult{2, 0, false}));

  const auto recs = records();
  // The whoami run counts as well: it failed when its answer was read, after the tool had already
  // run. The track run is therefore at index 2.
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0]["args"], json({"desktop", "hello", "--json"}));
  EXPECT_EQ(recs[2]["stdin"], events);
}

TEST_F(VerbRuns, VerbsWithoutAnAnswerNeedOnlySuccess) {
  // An array gives one behaviour for each call, in order. The first daemon stop writes text that
  // is not JSON and exits with 0, which is enough. The second writes an answer that looks good but
  // exits with 1, so the status decides and not the output.
  scenario({{"daemon stop",
             json::array({json{{"stdout", "stopped, bye\n"}},
                          json{{"stdout", "{\"ok\":true}"}, {"stderr", "busy\n"}, {"exit", 1}}})},
            {"init", json::object()}});
  EXPECT_TRUE(run_task(rt_, daemon_stop(tool())));
  auto failed = run_task(rt_, daemon_stop(tool()));
  ASSERT_FALSE(failed);
  ASSERT_TRUE(std::holds_alternative<error::Failed>(failed.error()));
  // The reason is taken from the error output, without its line break.
  EXPECT_EQ(cli_error_text(failed.error()), "`tessellon daemon stop` failed: busy");

  EXPECT_TRUE(run_task(rt_, init_in_folder(tool(), dir_.path().string())));
  // The folder reaches the tool as its working directory and not as an argument, so the argument
  // list is just init.
  EXPECT_EQ(records().at(2)["cwd"], dir_.path().string());
  EXPECT_EQ(records().at(2)["args"], json({"init"}));
}

TEST_F(VerbRuns, ACopyToInstallFromMustHaveAUtf8Path) {
  scenario({{"*", json::object()}});
  // The byte ff is legal in a Linux file name but not in UTF-8. The path is refused before the
  // start, because a repaired one would point to another file; the replacement character EF BF BD
  // appears only in the message.
  const std::filesystem::path bad = "/tmp/seed-\xff/tessellon";
  auto out = run_task(rt_, self_install(tool(), bad, true));
  ASSERT_FALSE(out);
  EXPECT_EQ(
      cli_error_text(out.error()),
      "Could not talk to the tessellon command: /tmp/seed-\xEF\xBF\xBD/tessellon is not a UTF-8 "
      "path.");
  EXPECT_FALSE(std::filesystem::exists(record_path()));  // nothing ran

  // A second scenario in the same test replaces the first. As the refused call started nothing,
  // the record of this run is the first one, at index 0.
  scenario({{"self install",
             {{"stdout", json{{"version", "1.4.2"},
                              {"current", "/h/current"},
                              {"installedBy", "desktop"},
                              {"pathSetup", "skip"}}}}}});
  auto ok =
      run_task(rt_, self_install(tool(), std::filesystem::path("/opt/app/cli/tessellon"), true));
  ASSERT_TRUE(ok) << cli_error_text(ok.error());
  EXPECT_EQ(ok->path_setup, "skip");
  EXPECT_EQ(records().at(0)["args"],
            json({"self", "install", "--from", "/opt/app/cli/tessellon", "--path-setup", "skip",
                  "--installed-by", "desktop", "--json"}));
}

// Builds one output line for a streaming scenario, with the wait before it in milliseconds. The
// event may be any JSON value, so a test can also send a plain text that is no event.
json line(json event, int delay_ms = 0) {
  return {{"text", std::move(event)}, {"delay_ms", delay_ms}};
}

TEST_F(VerbRuns, TheSignInStreamHandsOverEventsUntilTheHandlerHasEnough) {
  // Five lines lead to four events: one that cannot be read as an event is passed over and does
  // not end the stream. The tool hangs after its last line, so the run can finish only because the
  // handler asks for it.
  scenario({{"login",
             {{"lines",
               {line({{"type", "authorize-url"}, {"url", "https://x/authorize"}}),
                line({{"type", "waiting"}}), line("not an event"), line({{"type", "device-code"}}),
                line({{"type", "signed-in"}, {"account", {{"email", "a@x.org"}}}}, 50)}},
              {"hang", true}}}});
  std::vector<LoginEvent> seen;
  // Capturing seen by reference works because run_task returns only when the stream is over, so no
  // call comes after that. Stop is returned on the sign-in alone, which comes 50 ms after the
  // other lines.
  EventHandler<LoginEvent> handler = [&](LoginEvent e) {
    seen.push_back(e);
    return std::holds_alternative<login_event::SignedIn>(e) ? Flow::Stop : Flow::Continue;
  };
  auto out = run_task(rt_, login(tool(), "o1", LoginScreen::Join, {}, std::move(handler)));
  // Stopping from the handler counts as a good end, although the tool did not exit by itself.
  // Cancelling, in the next test, is an error.
  ASSERT_TRUE(out) << cli_error_text(out.error());
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(std::get<login_event::AuthorizeUrl>(seen[0]).url, "https://x/authorize");
  EXPECT_TRUE(std::holds_alternative<login_event::Waiting>(seen[1]));
  EXPECT_TRUE(std::holds_alternative<login_event::Unknown>(seen[2]));
  EXPECT_EQ(std::get<login_event::SignedIn>(seen[3]).account.email, "a@x.org");
  EXPECT_EQ(records().at(0)["args"],
            json({"login", "--json", "--client", "desktop", "--organization", "o1", "--join"}));
}

TEST_F(VerbRuns, CancellingTheSignInKillsTheTool) {
  scenario({{"login", {{"lines", {line({{"type", "waiting"}})}}, {"hang", true}}}});
  // The two ends belong together: firing the first one cancels the sign-in that holds the second.
  auto [fire, cancel] = make_one_shot();
  // Cancelled once the tool is under way: its first line comes after its record.
  EventHandler<LoginEvent> handler = [fire](const LoginEvent&) mutable {
    fire.fire();
    // The handler goes on asking for more, so the end of the run comes from the cancellation and
    // not from Stop.
    return Flow::Continue;
  };
  auto out = run_task(
      rt_, login(tool(), std::nullopt, LoginScreen::None, std::move(cancel), std::move(handler)));
  ASSERT_FALSE(out);
  EXPECT_EQ(cli_error_code(out.error()), ErrorCode::Cancelled);
  EXPECT_TRUE(testing::process_gone(records().at(0)["pid"].get<pid_t>()));
}

TEST_F(VerbRuns, UpdateAndInboxStreamsReadTheirOwnEvents) {
  // Each stream contains a line that needs care: an update event without its required channel, and
  // a notification type that is handed over as Unknown. The exit statuses differ, 0 for the update
  // and 3 for the notifications, to show that a stream returns a value for both.
  scenario(
      {{"update",
        {{"lines",
          {line({{"type", "checking"}, {"channel", "stable"}}),
           line({{"type", "downloading"}, {"version", "1.5.0"}, {"received", 5}, {"total", 10}}),
           line({{"type", "checking"}}),  // no channel: skipped
           line({{"type", "updated"}, {"from", "1.4.2"}, {"to", "1.5.0"}})}},
         {"exit", 0}}},
       {"desktop notifications",
        {{"lines",
          {line({{"type", "notification.created"},
                 {"projectId", "p"},
                 {"unread", 1},
                 {"notification",
                  {{"id", "r1"},
                   {"kind", "plan.ready"},
                   {"label", {{"title", "Plan"}}},
                   {"actor", json::object()}}}}),
           line({{"type", "notification.read"}})}},
         {"exit", 3}}}});
  std::vector<UpdateEvent> updates;
  EventHandler<UpdateEvent> on_update = [&](UpdateEvent e) {
    updates.push_back(e);
    return Flow::Continue;
  };
  auto updated = run_task(rt_, update_stream(tool(), "stable", std::move(on_update)));
  ASSERT_TRUE(updated);
  // Four lines give three events, so the downloading event stays at index 1 and the updated one
  // moves up to index 2.
  ASSERT_EQ(updates.size(), 3u);
  // The expected event is wrapped in the variant type, because a variant compares only with
  // another variant of the same type.
  EXPECT_EQ(updates[1], UpdateEvent(update_event::Downloading{"1.5.0", 5, 10}));
  EXPECT_EQ(updates[2], UpdateEvent(update_event::Updated{"1.4.2", "1.5.0"}));

  std::vector<NotificationEvent> inbox;
  EventHandler<NotificationEvent> on_inbox = [&](NotificationEvent e) {
    inbox.push_back(e);
    return Flow::Continue;
  };
  auto listened = run_task(rt_, desktop_notifications(tool(), std::move(on_inbox)));
  ASSERT_TRUE(listened);
  EXPECT_EQ(listened->status, ExitStatus::exited(3));  // the caller judges the end
  // Both lines arrive, unlike the incomplete update event above: a notification event that is not
  // recognised still reaches the handler, which can decide what to do with it.
  ASSERT_EQ(inbox.size(), 2u);
  EXPECT_EQ(std::get<notification_event::Created>(inbox[0]).notification.id, "r1");
  EXPECT_TRUE(std::holds_alternative<notification_event::Unknown>(inbox[1]));
}

}  // namespace
}  // namespace tessellon::cli
