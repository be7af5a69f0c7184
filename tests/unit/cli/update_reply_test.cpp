/*
 * Checks the two readers for updates: one takes the single answer of an update check, the other
 * one line of the update stream at a time. Both work on plain text, so no tool is run. A missing
 * or mistyped field that the reader needs is an error, while keys it does not know are ignored. An
 * unknown install method or event tag is read as Unknown and does not fail.
 */
#include <gtest/gtest.h>

#include "cli/update_events.hpp"
#include "reply_test_support.hpp"

namespace tessellon::cli {
namespace {

using nlohmann::json;
using namespace update_event;

// Holds all the keys of the answer and is built anew on each call, so the edits of one case cannot
// reach another.
json full_check() {
  return json{{"current", "1.4.2"},         {"latest", "1.5.0"},
              {"available", true},          {"installMethod", "native"},
              {"releaseChannel", "stable"}, {"minSupported", "1.2.0"},
              {"belowMinSupported", false}, {"notesUrl", "https://x/notes"}};
}

TEST(UpdateCheckReply, AFullAnswerFillsEveryField) {
  auto c = read_update_check(full_check().dump());
  ASSERT_TRUE(c) << c.error();
  // The whole struct is compared by position, so two texts that were read into each other's fields
  // would show up here.
  EXPECT_EQ(*c, (UpdateCheck{"1.4.2", "1.5.0", true, InstallMethod::Native, "stable", "1.2.0",
                             false, "https://x/notes"}));
}

TEST(UpdateCheckReply, KeysAreReadByTheStrictRules) {
  // Only latest, minSupported and notesUrl may be absent or null. The repeated key is given as raw
  // text because a json object cannot hold the same key twice. That text also lacks the other
  // fields, yet the error names the repeat, so it is noticed before missing fields are looked for.
  testing::check_cases(
      full_check(),
      {
          {"optional texts absent", {{"/latest", {}}, {"/minSupported", {}}, {"/notesUrl", {}}}},
          {"optional texts null",
           {{"/latest", json(nullptr)},
            {"/minSupported", json(nullptr)},
            {"/notesUrl", json(nullptr)}}},
          {"no belowMinSupported",
           {{"/belowMinSupported", {}}},
           {},
           "missing field `belowMinSupported`"},
          {"no current", {{"/current", {}}}, {}, "missing field `current`"},
          {"no releaseChannel", {{"/releaseChannel", {}}}, {}, "missing field `releaseChannel`"},
          {"available as text", {{"/available", "yes"}}, {}, "`available`"},
          {"unknown install method", {{"/installMethod", "homebrew"}}},
          {"unknown key holding an object", {{"/assets", json{{"linux", json{{"url", "u"}}}}}}},
          {"repeated key",
           {},
           std::string(R"({"current":"1","current":"2"})"),
           "repeated key `current`"},
      },
      read_update_check);
  // The table shows only that an unknown install method can be read; the value it turns into is
  // checked here.
  auto other =
      read_update_check(testing::edited(full_check(), {{"/installMethod", "homebrew"}}).dump());
  EXPECT_EQ(other->install_method, InstallMethod::Unknown);
}

TEST(UpdateEvents, EachTagReadsItsVariant) {
  struct Row {
    std::string line;
    UpdateEvent event;
  };
  // The tag may stand anywhere in the object, as the up-to-date row shows. Numbers are taken as
  // they are: a total of 0 passes, and so does 18446744073709551615, the largest unsigned 64-bit
  // number, although it is far above its total of 1. Tags are case-sensitive, so "Updated" is
  // Unknown, and its missing "to" does not matter because the fields of an unknown event are not
  // checked.
  const std::vector<Row> rows{
      {R"({"type":"checking","channel":"beta"})", Checking{"beta"}},
      {R"({"version":"1.5.0","type":"up-to-date"})", UpToDate{"1.5.0"}},
      {R"({"type":"downloading","version":"1.5.0","received":512,"total":2048})",
       Downloading{"1.5.0", 512, 2048}},
      {R"({"type":"downloading","version":"1.5.0","received":0,"total":0})",
       Downloading{"1.5.0", 0, 0}},
      {R"({"type":"downloading","version":"1","received":18446744073709551615,"total":1})",
       Downloading{"1", 18446744073709551615u, 1}},
      {R"({"type":"verifying","version":"1.5.0"})", Verifying{"1.5.0"}},
      {R"({"type":"installing","version":"1.5.0"})", Installing{"1.5.0"}},
      {R"({"type":"restarting-daemon"})", RestartingDaemon{}},
      {R"({"type":"restarting-daemon","pid":12,"why":{"a":1}})", RestartingDaemon{}},
      {R"({"type":"updated","from":"1.4.2","to":"1.5.0"})", Updated{"1.4.2", "1.5.0"}},
      {R"({"type":"rolled-back","from":"1.5.0","to":"1.4.2"})", RolledBack{"1.5.0", "1.4.2"}},
      {R"({"type":"error","code":"network","message":"offline"})", Error{"network", "offline"}},
      {R"({"type":"Updated","from":"1"})", Unknown{}},
      {R"({"type":"cleaning"})", Unknown{}},
  };
  for (const auto& row : rows) {
    auto e = read_update_event(row.line);
    ASSERT_TRUE(e) << row.line << ": " << e.error();
    EXPECT_EQ(*e, row.event) << row.line;
  }
}

TEST(UpdateEvents, LinesThatAreNoEventFail) {
  // A known tag makes its fields required. For received, 1.5 is not rounded, -1 does not wrap
  // round to a huge number, and neither the text "1" nor null counts as a number. A null type is
  // an error and not an unknown event, and an array fails even if a known tag is its first
  // element.
  const std::vector<std::pair<std::string, std::string>> rows{
      {R"({"type":"downloading","version":"1","received":1})", "missing field `total`"},
      {R"({"type":"downloading","version":"1","received":1.5,"total":2})", "`received`"},
      {R"({"type":"downloading","version":"1","received":-1,"total":2})", "`received`"},
      {R"({"type":"downloading","version":"1","received":"1","total":2})", "`received`"},
      {R"({"type":"downloading","version":"1","received":null,"total":2})", "`received`"},
      {R"({"type":"updated","to":"1.5.0"})", "missing field `from`"},
      {R"({"type":"checking"})", "missing field `channel`"},
      {R"({"type":"error","code":"x"})", "missing field `message`"},
      {R"({"channel":"beta"})", "missing field `type`"},
      {R"({"type":"checking","type":"checking","channel":"x"})", "repeated key `type`"},
      {R"({"type":null})", "`type`"},
      {R"(["checking"])", "expected an object"},
  };
  for (const auto& [line, message] : rows) {
    auto e = read_update_event(line);
    ASSERT_FALSE(e) << line;
    // Only a part of the message is compared, so the reader may put more detail around the field's
    // name.
    EXPECT_THAT(e.error(), ::testing::HasSubstr(message)) << line;
  }
}

}  // namespace
}  // namespace tessellon::cli
