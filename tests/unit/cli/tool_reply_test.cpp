// The answers that only other parts of the app act on: the registration, the hosted-app link,
// a registered project and an uninstall.
#include <gtest/gtest.h>

#include "cli/project_reply.hpp"
#include "cli/registration_reply.hpp"
#include "cli/self_management.hpp"
#include "cli/web_link_reply.hpp"
#include "reply_test_support.hpp"

namespace tessellon::cli {
namespace {

using nlohmann::json;

// Wraps the reader once per reply type, so that check_cases can be handed it by name and call it
// on the text of each edited answer.
template <class T>
util::JsonResult<T> read_text(std::string_view text) {
  return util::read_json_text<T>(text);
}

TEST(RegisterReply, ReadsTheRegistrationItHolds) {
  const json full = json::parse(R"({"registered": true, "path": "/h/.tessellon/desktop.json",
    "registration": {"appPath": "/opt/app", "version": "0.1.0", "protocol": 1,
                     "registeredAt": "2024-05-01T10:00:00Z"}})");
  EXPECT_EQ(
      *read_text<DesktopRegisterResult>(full.dump()),
      (DesktopRegisterResult{
          true, "/h/.tessellon/desktop.json", {"/opt/app", "0.1.0", 1, "2024-05-01T10:00:00Z"}}));
  // A row holds a name, the edits to make at JSON pointers, an optional raw text and a part of the
  // expected error; a row with no error must read. Empty braces as a value remove the key. The
  // protocol 4294967296 is one past the largest unsigned 32-bit number, 4294967295, so it has to
  // be refused and not wrapped to 0. The value 1.0 is refused too, although it is whole, because
  // it is written as a fraction.
  testing::check_cases(
      full,
      {
          {"no registration", {{"/registration", {}}}, {}, "missing field `registration`"},
          {"protocol past 32 bits", {{"/registration/protocol", 4294967296}}, {}, "4294967296"},
          {"protocol 1.0", {{"/registration/protocol", 1.0}}, {}, "`registration`.`protocol`"},
          {"unknown key holding an object", {{"/previous", json{{"version", "0.0.9"}}}}},
      },
      read_text<DesktopRegisterResult>);
}

TEST(WebLinkReply, NeedsTheAddressAndItsExpiry) {
  const json full{{"url", "https://app.x/handoff?t=1"}, {"expiresAt", "2024-05-01T10:05:00Z"}};
  EXPECT_EQ(*read_text<WebLink>(full.dump()),
            (WebLink{"https://app.x/handoff?t=1", "2024-05-01T10:05:00Z"}));
  // Removing a key and setting it to null are two edits: empty braces take expiresAt away, while
  // json(nullptr) keeps url with a null value. A required text fails on both, with the field named
  // in the error.
  testing::check_cases(full,
                       {
                           {"no expiresAt", {{"/expiresAt", {}}}, {}, "missing field `expiresAt`"},
                           {"url null", {{"/url", json(nullptr)}}, {}, "`url`"},
                           {"unknown key holding an object", {{"/org", json{{"id", "o1"}}}}},
                       },
                       read_text<WebLink>);
}

TEST(ProjectReply, NeedsIdNameAndDirectory) {
  const json full{{"id", "p1"}, {"name", "Site"}, {"directory", "/home/ada/site"}};
  EXPECT_EQ(*read_text<ProjectAdded>(full.dump()), (ProjectAdded{"p1", "Site", "/home/ada/site"}));
  // The id 1 is not turned into the text "1": a value of another JSON type is an error.
  testing::check_cases(full,
                       {
                           {"no directory", {{"/directory", {}}}, {}, "missing field `directory`"},
                           {"id as number", {{"/id", 1}}, {}, "`id`"},
                           {"unknown key holding an object", {{"/git", json{{"branch", "main"}}}}},
                       },
                       read_text<ProjectAdded>);
}

TEST(SelfUninstallReply, NeedsTheRemovedListAndThePurgeFlag) {
  // The inner braces around a single string build a JSON array of one element, which is what the
  // removed list is read from.
  const json full{{"removed", {"/h/.tessellon/versions"}}, {"purged", false}};
  EXPECT_EQ(*read_text<SelfUninstallResult>(full.dump()),
            (SelfUninstallResult{{"/h/.tessellon/versions"}, false}));
  testing::check_cases(full,
                       {
                           {"no removed", {{"/removed", {}}}, {}, "missing field `removed`"},
                           {"removed null", {{"/removed", json(nullptr)}}, {}, "`removed`"},
                           {"unknown key holding an object", {{"/kept", json{{"settings", true}}}}},
                       },
                       read_text<SelfUninstallResult>);
}

}  // namespace
}  // namespace tessellon::cli
