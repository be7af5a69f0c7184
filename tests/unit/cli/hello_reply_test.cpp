#include "cli/hello_reply.hpp"

#include <gtest/gtest.h>

#include "reply_test_support.hpp"

namespace tessellon::cli {
namespace {

using nlohmann::json;
using testing::ReplyCase;

json full_hello() {
  return json::parse(R"({
    "protocol": {"current": 1, "supports": [1, 2]},
    "cli": {"version": "1.4.2", "installMethod": "npm", "releaseChannel": "beta",
            "executable": "/usr/bin/tessellon", "node": "20.11.0", "platform": "linux-x64"},
    "paths": {"home": "/h/.tessellon", "current": "/h/.tessellon/current", "logs": "/h/logs"},
    "daemon": {"running": true, "url": "http://127.0.0.1:4800", "port": 4800, "pid": 4242,
               "version": "1.4.1"},
    "account": {"signedIn": true, "email": "a@x.org", "name": "Ada", "organization": "Acme",
                "device": "laptop",
                "contexts": [{"organizationId": "o1", "name": "Acme", "email": "a@x.org"}]},
    "endpoints": {"appUrl": "https://app.x", "apiUrl": "https://api.x",
                  "workspaceUrl": "https://ws.x"},
    "preferences": {"theme": "dark"},
    "desktop": {"appPath": "/opt/app", "version": "0.1.0", "protocol": 1,
                "registeredAt": "2024-05-01T10:00:00Z"},
    "update": {"available": true, "latest": "1.5.0", "staged": "1.5.0",
               "lastCheckAt": "2024-05-02T10:00:00Z"},
    "telemetry": {"enabled": true, "source": "user"}
  })");
}

TEST(HelloReply, AFullAnswerFillsEveryField) {
  auto hello = read_desktop_hello(full_hello().dump());
  ASSERT_TRUE(hello) << hello.error();
  DesktopHello want;
  want.protocol = {1, {1, 2}};
  want.cli = {"1.4.2", InstallMethod::Npm, "beta", "/usr/bin/tessellon", "20.11.0", "linux-x64"};
  want.paths = {"/h/.tessellon", "/h/.tessellon/current", "/h/logs"};
  want.daemon = {true, "http://127.0.0.1:4800", 4800, 4242, "1.4.1"};
  want.account = {true,   "a@x.org", "Ada",
                  "Acme", "laptop",  std::vector<AccountContext>{{"o1", "Acme", "a@x.org"}}};
  want.endpoints = {"https://app.x", "https://api.x", "https://ws.x"};
  want.preferences = {"dark"};
  want.desktop = DesktopRegistration{"/opt/app", "0.1.0", 1, "2024-05-01T10:00:00Z"};
  want.update = UpdateSummary{true, "1.5.0", "1.5.0", "2024-05-02T10:00:00Z"};
  want.telemetry = TelemetrySummary{true, TelemetrySource::User};
  EXPECT_EQ(*hello, want);
}

TEST(HelloReply, KeysAreReadByTheStrictRules) {
  const std::string repeated = R"({"protocol":{"current":1,"supports":[1],"current":2},"cli":{}})";
  testing::check_cases(
      full_hello(),
      {
          {"optional parts absent", {{"/desktop", {}}, {"/update", {}}, {"/telemetry", {}}}},
          {"optional parts null",
           {{"/desktop", json(nullptr)},
            {"/update", json(nullptr)},
            {"/telemetry", json(nullptr)}}},
          {"no preferences", {{"/preferences", {}}}, {}, "missing field `preferences`"},
          {"empty preferences", {{"/preferences", json::object()}}},
          {"no protocol", {{"/protocol", {}}}, {}, "missing field `protocol`"},
          {"empty supports", {{"/protocol/supports", json::array()}}},
          {"supports not a list", {{"/protocol/supports", 1}}, {}, "`protocol`.`supports`"},
          {"port 70000", {{"/daemon/port", 70000}}, {}, "70000"},
          {"port 65535", {{"/daemon/port", 65535}}},
          {"port null", {{"/daemon/port", json(nullptr)}}},
          {"port 1.0", {{"/daemon/port", 1.0}}, {}, "`daemon`.`port`"},
          {"negative pid", {{"/daemon/pid", -1}}, {}, "`daemon`.`pid`"},
          {"pid past 32 bits", {{"/daemon/pid", 4294967296}}, {}, "4294967296"},
          {"current 1.0", {{"/protocol/current", 1.0}}, {}, "`protocol`.`current`"},
          {"required text null", {{"/cli/version", json(nullptr)}}, {}, "`cli`.`version`"},
          {"running as text", {{"/daemon/running", "yes"}}, {}, "`daemon`.`running`"},
          {"unknown key holding an object", {{"/extra", json{{"deep", json{{"x", 1}}}}}}},
          {"unknown key inside a part", {{"/daemon/socket", json::array({1, 2})}}},
          {"context without email",
           {{"/account/contexts/0/email", {}}},
           {},
           "missing field `email`"},
          {"contexts null", {{"/account/contexts", json(nullptr)}}},
          {"registration protocol as text",
           {{"/desktop/protocol", "1"}},
           {},
           "`desktop`.`protocol`"},
          {"telemetry without source", {{"/telemetry/source", {}}}, {}, "missing field `source`"},
          {"install method not a text", {{"/cli/installMethod", 1}}, {}, "`cli`.`installMethod`"},
          {"repeated key", {}, repeated, "repeated key `current`"},
          {"not an object", {}, std::string("[1,2]"), "expected an object"},
      },
      read_desktop_hello);
}

TEST(HelloReply, OptionalValuesAndEmptyListsKeepTheirMeaning) {
  auto h = read_desktop_hello(testing::edited(full_hello(), {{"/desktop", json(nullptr)},
                                                             {"/update", {}},
                                                             {"/daemon/port", json(nullptr)},
                                                             {"/preferences", json::object()},
                                                             {"/account/contexts", json::array()},
                                                             {"/protocol/supports", json::array()}})
                                  .dump());
  ASSERT_TRUE(h) << h.error();
  EXPECT_FALSE(h->desktop);
  EXPECT_FALSE(h->update);
  EXPECT_FALSE(h->daemon.port);
  EXPECT_FALSE(h->preferences.theme);
  ASSERT_TRUE(h->account.contexts);  // an empty list stays a list
  EXPECT_TRUE(h->account.contexts->empty());
  EXPECT_TRUE(h->protocol.supports.empty());
}

TEST(HelloReply, ClosedSetsReadUnlistedTextsAsTheirCatchAll) {
  const std::vector<std::pair<std::string, InstallMethod>> methods{
      {"native", InstallMethod::Native}, {"npm", InstallMethod::Npm},
      {"yarn", InstallMethod::Yarn},     {"pnpm", InstallMethod::Pnpm},
      {"volta", InstallMethod::Volta},   {"bun", InstallMethod::Unknown},
      {"NPM", InstallMethod::Unknown},   {"", InstallMethod::Unknown}};
  for (const auto& [text, method] : methods) {
    auto h =
        read_desktop_hello(testing::edited(full_hello(), {{"/cli/installMethod", text}}).dump());
    ASSERT_TRUE(h) << text;
    EXPECT_EQ(h->cli.install_method, method) << text;
  }
  const std::vector<std::pair<std::string, TelemetrySource>> sources{
      {"default", TelemetrySource::Default}, {"user", TelemetrySource::User},
      {"env", TelemetrySource::Env},         {"ci", TelemetrySource::Ci},
      {"policy", TelemetrySource::Unknown},  {"User", TelemetrySource::Unknown}};
  for (const auto& [text, source] : sources) {
    auto t = read_telemetry_summary(json{{"enabled", false}, {"source", text}}.dump());
    ASSERT_TRUE(t) << text;
    EXPECT_EQ(t->source, source) << text;
  }
  EXPECT_EQ(telemetry_source_text(TelemetrySource::Unknown), "unknown");
  EXPECT_EQ(telemetry_source_text(TelemetrySource::Ci), "ci");
  EXPECT_EQ(install_method_name(InstallMethod::Pnpm), "Pnpm");
  EXPECT_EQ(install_method_name(InstallMethod::Unknown), "Unknown");
}

TEST(HelloReply, IsFoundAfterProgressLinesOrPrettyPrinted) {
  const std::string compact = full_hello().dump();
  auto after_progress =
      read_desktop_hello("checking the service...\nstill here\n" + compact + "\n\n");
  ASSERT_TRUE(after_progress) << after_progress.error();
  EXPECT_EQ(after_progress->cli.version, "1.4.2");

  auto pretty = read_desktop_hello(full_hello().dump(2));
  ASSERT_TRUE(pretty) << pretty.error();
  EXPECT_EQ(*pretty, *after_progress);

  auto empty = read_desktop_hello(" \n\t\n");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "no output");
}

}  // namespace
}  // namespace tessellon::cli
