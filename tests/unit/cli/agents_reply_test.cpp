/*
 * Checks the replies that list running agents and report which ones were stopped. Text goes
 * through the shared JSON reader into typed values, which are compared whole or run through a
 * table of altered replies. Top-level keys may be missing and then take their defaults, but a key
 * that is present must have exactly the right type.
 */
#include <gtest/gtest.h>

#include "cli/agents_replies.hpp"
#include "reply_test_support.hpp"

namespace tessellon::cli {
namespace {

using nlohmann::json;

// Fixes the result type of the generic reader, so that the case table can be given a plain
// function.
util::JsonResult<DesktopAgents> read_agents(std::string_view text) {
  return util::read_json_text<DesktopAgents>(text);
}
util::JsonResult<DesktopAgentsStop> read_stop(std::string_view text) {
  return util::read_json_text<DesktopAgentsStop>(text);
}

// The second agent leaves out space, project, ref and context, so one reply covers both the filled
// and the empty form of these optional fields.
json full_agents() {
  return json::parse(R"({
    "daemonVersion": "1.4.1",
    "running": [{"id": "a1", "label": "Fix the build", "startedAt": "2024-05-01T10:00:00Z",
                 "space": "s", "project": "p", "ref": "T-1", "context": "c"},
                {"id": "a2", "label": "Docs", "startedAt": "2024-05-01T11:00:00Z"}],
    "terminals": 2
  })");
}

TEST(AgentsReply, AFullAnswerFillsEveryField) {
  auto a = read_agents(full_agents().dump());
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(*a,
            (DesktopAgents{"1.4.1",
                           {{"a1", "Fix the build", "2024-05-01T10:00:00Z", "s", "p", "T-1", "c"},
                            {"a2", "Docs", "2024-05-01T11:00:00Z", {}, {}, {}, {}}},
                           2}));
  EXPECT_EQ(*read_agents("{}"), DesktopAgents{});
}

TEST(AgentsReply, KeysAreReadByTheStrictRules) {
  // Counts must be non-negative JSON integers: 1.0 is refused despite its whole value, and so is
  // -2. Inside an agent the rules are tighter than at the top level, as a missing startedAt fails
  // the whole reply.
  testing::check_cases(
      full_agents(),
      {
          {"lists and counts absent",
           {{"/running", {}}, {"/terminals", {}}, {"/daemonVersion", {}}}},
          {"terminals 1.0", {{"/terminals", 1.0}}, {}, "`terminals`"},
          {"terminals negative", {{"/terminals", -2}}, {}, "`terminals`"},
          {"agent without startedAt",
           {{"/running/1/startedAt", {}}},
           {},
           "missing field `startedAt`"},
          {"agent label null", {{"/running/0/label", json(nullptr)}}, {}, "`label`"},
          {"unknown key holding an object", {{"/limits", json{{"max", json{{"n", 4}}}}}}},
          {"repeated key",
           {},
           std::string(R"({"terminals":1,"terminals":2})"),
           "repeated key `terminals`"},
      },
      read_agents);
}

TEST(AgentsStopReply, ListsDefaultToEmpty) {
  // Different lengths and ids in the two lists would expose a mix-up between stopped and failed.
  EXPECT_EQ(*read_stop(R"({"stopped":["a1"],"failed":["a2","a3"]})"),
            (DesktopAgentsStop{{"a1"}, {"a2", "a3"}}));
  EXPECT_EQ(*read_stop("{}"), DesktopAgentsStop{});
  // An empty or missing list is fine, but null is not, and one element of the wrong type rejects
  // the whole list.
  testing::check_cases(
      json{{"stopped", json::array()}, {"failed", json::array()}},
      {
          {"stopped holds a number", {{"/stopped", json::array({1})}}, {}, "`stopped`"},
          {"failed null", {{"/failed", json(nullptr)}}, {}, "`failed`"},
          {"unknown key holding an object", {{"/why", json{{"a1", "gone"}}}}},
      },
      read_stop);
}

}  // namespace
}  // namespace tessellon::cli
