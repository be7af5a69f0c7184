/*
 * Checks how the answers of `daemon start` and of usage tracking are read. For the start, a small
 * helper wraps a text and an exit code as a finished run, so the tests cover both the JSON rules
 * and what comes before them: the exit status, and lines printed ahead of the answer. A second
 * helper turns the typed error into plain text, which lets the start reader share the case table
 * with readers that report text. Tracking replies go to their reader as text directly.
 */
#include <gtest/gtest.h>

#include "cli/reply_reader.hpp"
#include "cli/service_replies.hpp"
#include "reply_test_support.hpp"

namespace tessellon::cli {
namespace {

using nlohmann::json;

// Each call builds a fresh object, so an edit made for one case cannot reach another.
json full_start() {
  return json{{"url", "http://127.0.0.1:4800"},
              {"port", 4800},
              {"pid", 77},
              {"version", "1.4.2"},
              {"outcome", "started"},
              {"project", {{"id", "p1"}, {"name", "Site"}}}};
}

// The options matter to the error checks below: a failure names the command as `daemon start`,
// without `--json` or `--prefer-newest`.
const std::vector<std::string> kStartArgs{"daemon", "start", "--json", "--prefer-newest"};

// Standard error is left empty, and the exit code defaults to success, so a test that passes text
// alone is about the text.
std::expected<DaemonStartResult, CliError> start_from(std::string stdout_text, int exit = 0) {
  return read_daemon_start_result(kStartArgs,
                                  CliOutput{std::move(stdout_text), "", ExitStatus::exited(exit)});
}

// The reading failure's text, as a reader that gives text does.
util::JsonResult<DaemonStartResult> start_text(std::string_view text) {
  auto r = start_from(std::string(text));
  if (r) return *r;
  // A `BadReply` gives its bare detail, which is what the table's fragments are matched with.
  // Another kind of error falls back to its full message, so a wrong kind is still readable in the
  // failure.
  auto* bad = std::get_if<error::BadReply>(&r.error());
  return std::unexpected(bad ? bad->detail : cli_error_text(r.error()));
}

TEST(DaemonStartReply, AFullAnswerFillsEveryField) {
  auto r = start_from(full_start().dump());
  ASSERT_TRUE(r) << cli_error_text(r.error());
  EXPECT_EQ(*r, (DaemonStartResult{"http://127.0.0.1:4800",
                                   4800,
                                   77,
                                   "1.4.2",
                                   {DaemonStartOutcome::Started, "started"},
                                   ProjectRef{"p1", "Site"}}));
}

// Port 65536 is one past the largest 16-bit value and is refused with the number in the message,
// while 0 is taken. A port of 1.0 is refused although its value is whole, because it is written as
// a fraction.
TEST(DaemonStartReply, KeysAreReadByTheStrictRules) {
  testing::check_cases(
      full_start(),
      {
          {"no project", {{"/project", {}}}},
          {"project null", {{"/project", json(nullptr)}}},
          {"project without name", {{"/project/name", {}}}, {}, "missing field `name`"},
          {"port 65536", {{"/port", 65536}}, {}, "65536"},
          {"port 0", {{"/port", 0}}},
          {"port 1.0", {{"/port", 1.0}}, {}, "`port`"},
          {"pid null", {{"/pid", json(nullptr)}}, {}, "`pid`"},
          {"no outcome", {{"/outcome", {}}}, {}, "missing field `outcome`"},
          {"outcome not a text", {{"/outcome", 3}}, {}, "`outcome`"},
          {"unknown key holding an object", {{"/service", json{{"a", json::object()}}}}},
          {"repeated key", {}, std::string(R"({"url":"u","url":"v"})"), "repeated key `url`"},
      },
      start_text);
}

// The match is by exact case: `Started` is as unknown as `resumed`. Neither fails the reading, and
// the original text stays beside the enum value.
TEST(DaemonStartReply, AnUnknownOutcomeIsKeptWithItsText) {
  const std::vector<std::pair<std::string, DaemonStartOutcome>> outcomes{
      {"started", DaemonStartOutcome::Started},
      {"attached", DaemonStartOutcome::Attached},
      {"restarted", DaemonStartOutcome::Restarted},
      {"resumed", DaemonStartOutcome::Unknown},
      {"Started", DaemonStartOutcome::Unknown}};
  for (const auto& [text, outcome] : outcomes) {
    auto r = start_from(testing::edited(full_start(), {{"/outcome", text}}).dump());
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(r->outcome.value, outcome) << text;
    EXPECT_EQ(r->outcome.text, text);
  }
  EXPECT_EQ(outcome_name(DaemonStartOutcome::Restarted), "Restarted");
  EXPECT_EQ(outcome_name(DaemonStartOutcome::Unknown), "Unknown");
}

TEST(DaemonStartReply, TheRunDecidesBeforeTheOutput) {
  // A failed run is the tool's failure even when it printed a valid answer.
  auto failed = start_from(full_start().dump(), 1);
  ASSERT_FALSE(failed);
  ASSERT_TRUE(std::holds_alternative<error::Failed>(failed.error()));
  EXPECT_EQ(std::get<error::Failed>(failed.error()).command, "daemon start");

  // The whole text is not JSON here, so the answer comes from the last line. The newline after it
  // does not count as a further, empty line.
  auto last_line = start_from("starting...\nwaiting for the port\n" + full_start().dump() + "\n");
  ASSERT_TRUE(last_line);
  EXPECT_EQ(last_line->port, 4800);

  // Both the whole text and the last line unreadable: the detail is the whole text's failure.
  const std::string text = "{\"url\": \n not json";
  auto bad = start_from(text);
  ASSERT_FALSE(bad);
  const auto& reply = std::get<error::BadReply>(bad.error());
  EXPECT_EQ(reply.command, "daemon start");
  EXPECT_EQ(reply.detail, util::parse_json(text).error());

  // Output of nothing but white space gets its own detail in place of a JSON parser's message.
  auto empty = start_from("  \n");
  EXPECT_EQ(std::get<error::BadReply>(empty.error()).detail, "no output");
}

// 4294967296 is 2 to the power of 32, one more than an unsigned 32-bit count can hold. It is
// refused, not wrapped round to 0. `disabled` may be absent, but not null.
TEST(TrackReply, CountsWithDisabledDefaultingToFalse) {
  testing::check_cases(
      json{{"accepted", 3}, {"rejected", 1}, {"disabled", true}},
      {
          {"only the counts", {{"/disabled", {}}}},
          {"negative count", {{"/accepted", -1}}, {}, "`accepted`"},
          {"count as 1.0", {{"/rejected", 1.0}}, {}, "`rejected`"},
          {"count past 32 bits", {{"/accepted", 4294967296}}, {}, "4294967296"},
          {"no rejected", {{"/rejected", {}}}, {}, "missing field `rejected`"},
          {"disabled null", {{"/disabled", json(nullptr)}}, {}, "`disabled`"},
          {"unknown key holding an object", {{"/why", json{{"x", 1}}}}},
          {"text after the value", {}, std::string(R"({"accepted":1,"rejected":0} x)"), ""},
      },
      read_track_result);
  // The first answer has no `disabled` key and must compare equal to an explicit false.
  EXPECT_EQ(*read_track_result(R"({"accepted": 2, "rejected": 0})"), (TrackResult{2, 0, false}));
  EXPECT_EQ(*read_track_result(R"({"accepted": 0, "rejected": 5, "disabled": true})"),
            (TrackResult{0, 5, true}));
}

}  // namespace
}  // namespace tessellon::cli
