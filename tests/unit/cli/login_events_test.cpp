#include "cli/login_events.hpp"

#include <gtest/gtest.h>

#include "reply_test_support.hpp"

namespace tessellon::cli {
namespace {

using nlohmann::json;
using namespace login_event;

TEST(LoginEvents, EachTagReadsItsVariant) {
  struct Row {
    std::string line;
    LoginEvent event;
  };
  const std::vector<Row> rows{
      {R"({"type":"authorize-url","url":"https://x/a"})", AuthorizeUrl{"https://x/a"}},
      {R"({"url":"https://x/a","type":"authorize-url"})", AuthorizeUrl{"https://x/a"}},
      {R"({"type":"waiting"})", Waiting{}},
      {R"({"type":"waiting","since":{"s":1},"n":[1]})", Waiting{}},
      {R"({"type":"signed-in","account":{"email":"a@x.org","name":"Ada"},)"
       R"("organization":{"id":"o1","name":"Acme"},"device":{"name":"laptop"}})",
       SignedIn{{"a@x.org", "Ada"}, LoginOrganization{"o1", "Acme"}, Named{"laptop"}}},
      {R"({"type":"signed-in","account":{"email":"a@x.org"}})", SignedIn{{"a@x.org", {}}, {}, {}}},
      {R"({"type":"signed-in","account":{"email":"a@x.org","name":null},"organization":null})",
       SignedIn{{"a@x.org", {}}, {}, {}}},
      {R"({"type":"signed-in","account":{"email":"a@x.org"},"organization":{"name":"Acme"}})",
       SignedIn{{"a@x.org", {}}, LoginOrganization{{}, "Acme"}, {}}},
      {R"({"type":"error","code":"denied","message":"Access was refused"})",
       Error{"denied", "Access was refused"}},
      {R"({"type":"device-code","code":"x"})", Unknown{}},
      {R"({"type":"Waiting"})", Unknown{}},
      {R"({"type":"AUTHORIZE-URL"})", Unknown{}},
  };
  for (const auto& row : rows) {
    auto e = read_login_event(row.line);
    ASSERT_TRUE(e) << row.line << ": " << e.error();
    EXPECT_EQ(*e, row.event) << row.line;
  }
}

TEST(LoginEvents, LinesThatAreNoEventFail) {
  const std::vector<std::pair<std::string, std::string>> rows{
      {R"({"type":"authorize-url"})", "missing field `url`"},
      {R"({"url":"https://x"})", "missing field `type`"},
      {R"({"type":"waiting","type":"waiting"})", "repeated key `type`"},
      {R"({"type":7})", "`type`"},
      {R"({"type":"signed-in","account":null})", "`account`"},
      {R"({"type":"signed-in"})", "missing field `account`"},
      {R"({"type":"signed-in","account":{"name":"Ada"}})", "missing field `email`"},
      {R"({"type":"error","code":"x"})", "missing field `message`"},
      {R"({"type":"authorize-url","url":"a","url":"b"})", "repeated key `url`"},
      {R"("waiting")", "expected an object"},
      {"42", "expected an object"},
      {"null", "expected an object"},
      {R"({"type":"waiting"} trailing)", ""},
  };
  for (const auto& [line, message] : rows) {
    auto e = read_login_event(line);
    ASSERT_FALSE(e) << line;
    EXPECT_THAT(e.error(), ::testing::HasSubstr(message)) << line;
  }
}

}  // namespace
}  // namespace tessellon::cli
