/*
 * Checks how the JSON replies about sign-in state and signing out become typed values. A complete
 * reply serves as the base, and a table then alters single keys or replaces the whole text, naming
 * for a rejected reply a piece of the expected error. Together the cases separate keys that may be
 * absent, keys that may also be null, and keys that must be there. Unknown keys are accepted,
 * while a repeated known key is an error.
 */
#include <gtest/gtest.h>

#include "cli/account_replies.hpp"
#include "reply_test_support.hpp"

namespace tessellon::cli {
namespace {

using nlohmann::json;

// The second sign-in has an empty account object: the object itself is required, but its email and
// name are not.
json full_whoami() {
  return json::parse(R"({
    "signedIn": true,
    "account": {"email": "a@x.org", "name": "Ada"},
    "organization": {"id": "o1", "name": "Acme"},
    "device": {"name": "laptop"},
    "appUrl": "https://app.x",
    "signIns": [{"account": {"email": "a@x.org", "name": "Ada"},
                 "organization": {"id": "o1", "name": "Acme"}},
                {"account": {}, "organization": {"id": "o2", "name": "Beta"}}]
  })");
}

TEST(WhoamiReply, AFullAnswerFillsEveryField) {
  auto w = read_whoami(full_whoami().dump());
  ASSERT_TRUE(w) << w.error();
  Whoami want{true,
              WhoamiAccount{"a@x.org", "Ada"},
              LoginOrganization{"o1", "Acme"},
              Named{"laptop"},
              "https://app.x",
              {{{"a@x.org", "Ada"}, {"o1", "Acme"}}, {{}, {"o2", "Beta"}}}};
  EXPECT_EQ(*w, want);
}

TEST(WhoamiReply, KeysAreReadByTheStrictRules) {
  // Paths are JSON pointers into full_whoami(), and {} as the value removes the key. Absent and
  // null differ by field: signIns may be missing but not null, while the top-level account may be
  // null.
  testing::check_cases(
      full_whoami(),
      {
          {"signIns null", {{"/signIns", json(nullptr)}}, {}, "`signIns`"},
          {"signIns absent", {{"/signIns", {}}}},
          {"organization with only a name", {{"/organization/id", {}}}},
          {"sign-in organization without id",
           {{"/signIns/0/organization/id", {}}},
           {},
           "missing field `id`"},
          {"sign-in without account", {{"/signIns/1/account", {}}}, {}, "missing field `account`"},
          {"sign-in account null", {{"/signIns/1/account", json(nullptr)}}, {}, "`account`"},
          {"account empty", {{"/account", json::object()}}},
          {"account null", {{"/account", json(nullptr)}}},
          {"account as text", {{"/account", "ada"}}, {}, "`account`"},
          {"device without name", {{"/device/name", {}}}, {}, "missing field `name`"},
          {"unknown keys holding objects",
           {{"/apiUrl", "https://api.x"}, {"/limits", json{{"seats", json{{"max", 3}}}}}}},
          {"signedIn as text", {{"/signedIn", "true"}}, {}, "`signedIn`"},
          {"no signedIn", {{"/signedIn", {}}}, {}, "missing field `signedIn`"},
          {"repeated signedIn",
           {},
           std::string(R"({"signedIn":true,"signedIn":false})"),
           "repeated key `signedIn`"},
          {"text after the value", {}, std::string(R"({"signedIn":false}{})"), ""},
          {"last line only", {}, "progress\n" + json{{"signedIn", false}}.dump(), ""},
      },
      read_whoami);
}

TEST(WhoamiReply, OnlySignedInReadsAsSignedOut) {
  auto w = read_whoami(R"({"signedIn": false})");
  ASSERT_TRUE(w) << w.error();
  // Equality with a default-constructed Whoami shows that the omitted keys leave their fields
  // untouched.
  EXPECT_EQ(*w, Whoami{});

  // A null account reads as no account. The top-level organization may lack an id, although one
  // inside signIns may not.
  auto null_account =
      read_whoami(R"({"signedIn": true, "account": null, "organization": {"name": "A"}})");
  ASSERT_TRUE(null_account);
  EXPECT_FALSE(null_account->account);
  EXPECT_EQ(null_account->organization, (LoginOrganization{std::nullopt, "A"}));
}

TEST(LogoutReply, RemoteRevokedDefaultsToFalse) {
  testing::check_cases(
      json{{"signedOut", true}, {"remoteRevoked", true}},
      {
          {"only signedOut", {{"/remoteRevoked", {}}}},
          {"empty object", {}, std::string("{}"), "missing field `signedOut`"},
          {"remoteRevoked null", {{"/remoteRevoked", json(nullptr)}}, {}, "`remoteRevoked`"},
          {"unknown key holding an object", {{"/sessions", json{{"ended", 2}}}}},
          {"repeated key",
           {},
           std::string(R"({"signedOut":true,"signedOut":true})"),
           "repeated key `signedOut`"},
      },
      read_logout_result);
  // The shortest valid reply: signedOut is required, and a missing remoteRevoked reads as false.
  EXPECT_EQ(*read_logout_result(R"({"signedOut": true})"), (LogoutResult{true, false}));
  // The two flags have opposite values here and in the line above, so swapping them would be
  // noticed.
  EXPECT_EQ(*read_logout_result(R"({"signedOut": false, "remoteRevoked": true})"),
            (LogoutResult{false, true}));
}

}  // namespace
}  // namespace tessellon::cli
