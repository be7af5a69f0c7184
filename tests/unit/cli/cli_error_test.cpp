/*
 * Checks the way from a finished tool run to either a typed reply or an error the user can read.
 * The exit status is considered first: a failed run becomes an error even when its output would
 * parse, and a successful one is read as a whole or by its last non-empty line. Errors then get a
 * text and a category, derived from the tool's own message and code where it gave them and from
 * stderr, the exit status or the system error otherwise.
 */
#include <gtest/gtest.h>

#include "cli/reply_reader.hpp"
#include "runtime/child_process.hpp"

namespace tessellon::cli {
namespace {

using util::Json;

CliOutput output(std::string out, std::string err, ExitStatus status) {
  return CliOutput{std::move(out), std::move(err), status};
}

TEST(CommandLabel, TakesAtMostTwoWordsBeforeTheFirstOption) {
  // The label appears in error texts, so it stops before the first option and after two words,
  // which keeps the path in "projects add /some/path" out. An empty argument still counts as a
  // word, hence " x" with its leading space.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
      {{"desktop", "hello", "--json"}, "desktop hello"},
      {{"whoami", "--json"}, "whoami"},
      {{"update", "--check", "--json"}, "update"},
      {{"projects", "add", "/some/path", "--json"}, "projects add"},
      {{"--json"}, ""},
      {{"", "x"}, " x"},
      {{}, ""},
  };
  for (const auto& [args, label] : cases) EXPECT_EQ(command_label(args), label);
}

struct Reply {
  std::string version;
};
// A minimal reader with one required key. It accepts the "extra" object in the cases below because
// unknown keys do not make a reply fail.
util::JsonResult<Reply> read_version(const Json& j) {
  util::ObjectReader r(j, "Reply");
  Reply out;
  r.required("version", out.version);
  return r.finish(std::move(out));
}

TEST(ReadReply, ReadsTheWholeTextElseItsLastNonEmptyLine) {
  struct Case {
    std::string text;
    std::optional<std::string> version;  // none: the read fails
  };
  // The whole text is tried first, which is what makes the pretty-printed reply work. Two objects
  // on separate lines are not one JSON value, so the last line decides and gives 4.0.0 rather than
  // 1. There is no search further back: a last line of "not json" fails although the line before
  // it is valid.
  const std::vector<Case> cases{
      {R"({"version":"1.2.3"})", "1.2.3"},
      {"{\n  \"version\": \"2.0.0\",\n  \"extra\": {\"a\": 1}\n}\n", "2.0.0"},  // pretty-printed
      {"Installing...\nprogress 50%\n{\"version\":\"3.0.0\"}\n\n  \n", "3.0.0"},
      {"{\"version\":\"1\"}\r\n{\"version\":\"4.0.0\"}\r\n", "4.0.0"},
      {"{\"version\":\"1\"}\nnot json", std::nullopt},  // the last line decides
      {"  \n\t\n", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = read_reply(c.text, read_version);
    if (c.version) {
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      EXPECT_EQ(r->version, *c.version);
    } else {
      EXPECT_FALSE(r) << c.text;
    }
  }
  EXPECT_EQ(read_reply(" \n ", read_version).error(), "no output");
  // A failure reports the reader's message for the whole text, not for the last line.
  const auto whole = util::parse_json("{\"version\":\"1\"}\nnot json");
  EXPECT_EQ(read_reply("{\"version\":\"1\"}\nnot json", read_version).error(), whole.error());
}

TEST(ReadToolReply, AFailedRunIsNeverReadAsAReply) {
  const std::vector<std::string> args{"desktop", "hello", "--json"};
  // The output would parse as a reply, so only the exit code of 1 can cause this failure.
  auto failed =
      read_tool_reply(args, output(R"({"version":"1"})", "", ExitStatus::exited(1)), read_version);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(std::holds_alternative<error::Failed>(failed.error()));
  // Exit code 0 with nothing printed is a different kind of error: the run succeeded, but the
  // answer is unusable.
  auto bad = read_tool_reply(args, output("", "", ExitStatus::exited(0)), read_version);
  EXPECT_EQ(
      cli_error_text(bad.error()),
      "`tessellon desktop hello` answered in a shape this app does not understand (no output).");
  EXPECT_EQ(cli_error_code(bad.error()), ErrorCode::InvalidResponse);
}

TEST(ParseToolError, WordsEachKindOfFailure) {
  struct Case {
    std::vector<std::string> args;
    CliOutput out;
    std::string text;
    ErrorCode code;
  };
  const std::string revoked =
      R"({"error":{"code":"device_revoked","message":"Access was withdrawn"},"id":"r1"})";
  // The text comes from the first source that has one: the message in the JSON error, then the
  // last non-empty line of stderr, then the exit status. So "warn: x" is passed over for "error:
  // disk full", and an empty message counts as none. A run ended by a signal has no exit code to
  // show and is described as stopped.
  const std::vector<Case> cases{
      {{"whoami", "--json"},
       output(revoked + "\n", "", ExitStatus::exited(3)),
       "Access was withdrawn",
       ErrorCode::Rejected},
      {{"projects", "add", "/p", "--json"},
       output("", "warn: x\nerror: disk full\n\n", ExitStatus::exited(1)),
       "`tessellon projects add` failed: error: disk full",
       ErrorCode::Unknown},
      {{"whoami", "--json"},
       output("", "", ExitStatus::exited(2)),
       "`tessellon whoami` failed (exit 2).",
       ErrorCode::Unknown},
      {{"whoami", "--json"},
       output("", "", ExitStatus::signaled(9)),
       "`tessellon whoami` was stopped.",
       ErrorCode::Unknown},
      // An error without a message must still give the user something to read.
      {{"whoami", "--json"},
       output(R"({"error":{"code":"X"}})", "boom\n", ExitStatus::exited(1)),
       "`tessellon whoami` failed: boom",
       ErrorCode::Unknown},
      {{"whoami", "--json"},
       output(R"({"error":{"code":"X","message":""}})", "", ExitStatus::exited(1)),
       "`tessellon whoami` failed (exit 1).",
       ErrorCode::Unknown},
  };
  for (const auto& c : cases) {
    const CliError e = parse_tool_error(c.args, c.out);
    EXPECT_EQ(cli_error_text(e), c.text);
    EXPECT_EQ(cli_error_code(e), c.code) << c.text;
  }
  const CliError with_payload =
      parse_tool_error({"whoami"}, output(revoked, "", ExitStatus::exited(3)));
  const auto& f = std::get<error::Failed>(with_payload);
  // The payload keeps the tool's error fields apart from the composed text. Its last member is
  // empty because the JSON has no matching key.
  ASSERT_TRUE(f.payload);
  EXPECT_EQ(*f.payload,
            (CliErrorPayload{"device_revoked", "Access was withdrawn", "r1", std::nullopt}));
  EXPECT_EQ(f.exit_code, 3);
  const CliError without = parse_tool_error(
      {"whoami"}, output(R"({"error":{"message":"no code"}})", "", ExitStatus::exited(1)));
  // An error object without a code gives no payload.
  EXPECT_FALSE(std::get<error::Failed>(without).payload);
}

TEST(ClassifyErrorCode, FirstMatchingGroupWins) {
  // Several codes fit more than one group, so the order of the tests matters: CONNECTION_TIMEOUT
  // has to be a timeout before it is a network problem, and network_offline has to be offline
  // first. Case is ignored, and a code with no match, such as an empty one, is Unknown.
  const std::vector<std::pair<std::string, ErrorCode>> cases{
      {"PERMISSION_DENIED", ErrorCode::PermissionDenied},
      {"CONNECTION_TIMEOUT", ErrorCode::Timeout},
      {"PROTOCOL_NOT_FOUND", ErrorCode::NotFound},
      {"network_offline", ErrorCode::Offline},
      {"", ErrorCode::Unknown},
      {"cancel_requested", ErrorCode::Cancelled},
      {"daemon_not_ready", ErrorCode::NotFound},
      {"TOKEN_EXCHANGE_FAILED", ErrorCode::Rejected},
      {"MALFORMED_REQUEST", ErrorCode::InvalidResponse},
      {"HOST_UNREACHABLE", ErrorCode::Network},
      {"UNSUPPORTED_VERSION", ErrorCode::Incompatible},
      {"ENOENT", ErrorCode::NotFound},
  };
  for (const auto& [code, category] : cases) EXPECT_EQ(classify_error_code(code), category) << code;
  EXPECT_EQ(wire_name(ErrorCode::PermissionDenied), "permission_denied");
  EXPECT_EQ(wire_name(ErrorCode::Unknown), "unknown");
}

TEST(CliErrorText, FixedTexts) {
  using namespace std::chrono_literals;
  EXPECT_EQ(cli_error_text(error::TimedOut{"desktop agents", 45s}),
            "`tessellon desktop agents` did not answer within 45 seconds.");
  EXPECT_EQ(cli_error_text(error::Cancelled{}), "Cancelled.");
  // A failed start is sorted by its system error: EACCES becomes PermissionDenied, while E2BIG
  // falls back to the general SpawnFailed. The text adds the system's wording and a full stop.
  const error_code denied(EACCES, boost::system::system_category());
  EXPECT_EQ(cli_error_code(error::Spawn{"tessellon", denied}), ErrorCode::PermissionDenied);
  EXPECT_EQ(cli_error_code(
                error::Spawn{"tessellon", error_code(E2BIG, boost::system::system_category())}),
            ErrorCode::SpawnFailed);
  EXPECT_EQ(cli_error_text(error::Spawn{"ssh", denied}), "Could not run ssh: Permission denied.");
}

// A run that could not start because earlier starts hang says why in the user's words: the
// folder that does not answer when one is known, else that earlier runs are stuck.
TEST(CliErrorText, AStartHeldBackByStuckStartsSaysWhy) {
  // The third member is the folder that does not respond. When it is left out, as in the next
  // check, the text speaks only of stuck runs.
  EXPECT_EQ(cli_error_text(error::Spawn{"tessellon", process::starts_stuck(), "/mnt/share"}),
            "Could not run tessellon: the folder /mnt/share does not answer, and earlier runs "
            "are stuck starting there.");
  EXPECT_EQ(cli_error_text(error::Spawn{"tessellon", process::starts_stuck()}),
            "Could not run tessellon: earlier runs are stuck starting and do not end.");
  // With no start under way any more, there is no folder to name.
  EXPECT_EQ(cli_error_text(spawn_error("tessellon", process::starts_stuck())),
            "Could not run tessellon: earlier runs are stuck starting and do not end.");
  // Any other failure keeps the system's own text.
  const error_code again(EAGAIN, boost::system::system_category());
  EXPECT_EQ(cli_error_text(spawn_error("ssh", again)),
            "Could not run ssh: Resource temporarily unavailable.");
}

}  // namespace
}  // namespace tessellon::cli
