/*
 * Checks that the two replies about the tool's own installation, its status and its install
 * result, are read into typed values. A complete JSON answer is read once and compared with a
 * fully written-out struct. The same answer then goes with one or two edits at a time through a
 * shared case table, whose rows name the edit and, where the reading should fail, a piece of the
 * error text. The last test covers a separate decision, whether path setup is skipped.
 */
#include <gtest/gtest.h>

#include "cli/self_management.hpp"
#include "reply_test_support.hpp"

namespace tessellon::cli {
namespace {

using nlohmann::json;

// The base that the status tests edit. Its second `onPath` entry leaves out `realPath`, so the
// plain full answer already covers one absent optional key.
json full_status() {
  return json::parse(R"({
    "installed": true, "installMethod": "native", "version": "1.4.2", "releaseChannel": "stable",
    "home": "/h/.tessellon", "current": "/h/.tessellon/current", "versions": ["1.4.1", "1.4.2"],
    "pathSetup": "auto",
    "onPath": [{"path": "/usr/local/bin/tessellon", "realPath": "/h/.tessellon/versions/1.4.2/tessellon",
                "managed": true},
               {"path": "/usr/bin/tessellon", "managed": false}],
    "shadowed": true,
    "update": {"available": false}
  })");
}

TEST(SelfStatusReply, AFullAnswerFillsEveryField) {
  auto s = read_self_status(full_status().dump());
  ASSERT_TRUE(s) << s.error();
  SelfStatus want{true,
                  InstallMethod::Native,
                  "1.4.2",
                  "stable",
                  "/h/.tessellon",
                  "/h/.tessellon/current",
                  {"1.4.1", "1.4.2"},
                  "auto",
                  {{"/usr/local/bin/tessellon", "/h/.tessellon/versions/1.4.2/tessellon", true},
                   {"/usr/bin/tessellon", {}, false}},
                  true,
                  UpdateSummary{false, {}, {}, {}}};
  // One comparison of the whole struct, so a field the reader forgets or swaps with a neighbour
  // shows up here.
  EXPECT_EQ(*s, want);
}

// An edit of `{}` takes the key out and `json(nullptr)` sets it to null, which are different
// cases: `update` may be either, while `onPath` may be neither. The row with a repeated key passes
// its own text, because a `json` object cannot hold the same key twice.
TEST(SelfStatusReply, KeysAreReadByTheStrictRules) {
  testing::check_cases(
      full_status(),
      {
          {"no update", {{"/update", {}}}},
          {"update null", {{"/update", json(nullptr)}}},
          {"no onPath", {{"/onPath", {}}}, {}, "missing field `onPath`"},
          {"onPath null", {{"/onPath", json(nullptr)}}, {}, "`onPath`"},
          {"entry without managed", {{"/onPath/1/managed", {}}}, {}, "missing field `managed`"},
          {"realPath null", {{"/onPath/0/realPath", json(nullptr)}}},
          {"versions not a list", {{"/versions", "1.4.2"}}, {}, "`versions`"},
          {"current and pathSetup null",
           {{"/current", json(nullptr)}, {"/pathSetup", json(nullptr)}}},
          {"unknown install method", {{"/installMethod", "brew"}}},
          {"unknown key holding an object", {{"/doctor", json{{"ok", json::object()}}}}},
          {"repeated key", {}, std::string(R"({"home":"a","home":"b"})"), "repeated key `home`"},
      },
      read_self_status);
}

TEST(SelfInstallReply, KeysAreReadByTheStrictRules) {
  const json full{{"version", "1.4.2"},           {"current", "/h/.tessellon/current"},
                  {"installedBy", "desktop"},     {"pathSetup", "auto"},
                  {"pathChanged", "/h/.profile"}, {"hint", "Open a new terminal."}};
  auto r = read_self_install_result(full.dump());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (SelfInstallResult{"1.4.2", "/h/.tessellon/current", "desktop", "auto",
                                   "/h/.profile", "Open a new terminal."}));
  // `pathChanged` and `hint` may be absent or null. `pathSetup` must be there, and `installedBy`
  // may not be null.
  testing::check_cases(
      full,
      {
          {"optional texts absent", {{"/pathChanged", {}}, {"/hint", {}}}},
          {"optional texts null", {{"/pathChanged", json(nullptr)}, {"/hint", json(nullptr)}}},
          {"no pathSetup", {{"/pathSetup", {}}}, {}, "missing field `pathSetup`"},
          {"installedBy null", {{"/installedBy", json(nullptr)}}, {}, "`installedBy`"},
          {"unknown key holding an object", {{"/steps", json{{"a", 1}}}}},
      },
      read_self_install_result);
}

// Of the combinations checked, false with true is the one that does not skip path setup. A missing
// second value skips it just as an explicit false does.
TEST(SelfInstall, PathSetupIsOnlyEverAutomaticDuringTheFirstRunWhenChosen) {
  EXPECT_FALSE(path_setup_skipped(false, true));
  EXPECT_TRUE(path_setup_skipped(false, false));
  EXPECT_TRUE(path_setup_skipped(false, std::nullopt));
  EXPECT_TRUE(path_setup_skipped(true, true));
  EXPECT_TRUE(path_setup_skipped(true, std::nullopt));
}

}  // namespace
}  // namespace tessellon::cli
