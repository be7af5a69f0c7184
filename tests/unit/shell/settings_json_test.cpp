/*
 * Pins the settings text format in both directions, and the patches that change a few settings at
 * once. Two literal files and the record built in code serve as fixed points: writing must match
 * them byte for byte, and reading must give the record back. Reading a file is strict, since one
 * bad value refuses all of it, while unknown keys are passed over. Patches are more lenient about
 * null, which there means "leave as it is".
 */
#include <gtest/gtest.h>

#include "shell/core/settings.hpp"

namespace tessellon::shell {
namespace {

// Compared as exact text, so key order, the two-space indent and the missing newline at the end
// are all part of the format.
constexpr std::string_view kDefaultsFile = R"({
  "lastContext": null,
  "pathSetupChoice": null,
  "stopServiceOnQuit": false,
  "firstRunDone": false,
  "uiOpen": "auto",
  "lastAppVersion": null,
  "autoDownloadUpdates": true,
  "osNotifications": true,
  "connections": [],
  "lastConnection": null
})";

// The first connection has neither port nor pid, and their keys are left out rather than written
// as null. The second holds the largest 16-bit and 32-bit unsigned values, which must pass
// unharmed.
constexpr std::string_view kFullFile = R"({
  "lastContext": "org_42",
  "pathSetupChoice": "skip",
  "stopServiceOnQuit": true,
  "firstRunDone": true,
  "uiOpen": "browser",
  "lastAppVersion": "1.2.4",
  "autoDownloadUpdates": false,
  "osNotifications": false,
  "connections": [
    {
      "id": "c1",
      "label": "Build box \"north\"",
      "target": "me@build.example"
    },
    {
      "id": "c2",
      "label": "Lab",
      "target": "lab",
      "localPort": 65535,
      "tunnelPid": 4294967295
    }
  ],
  "lastConnection": "c2"
})";

// Must match kFullFile field by field, so change both together. Each field differs from its
// default, and a key lost in writing or reading therefore shows up.
Settings full_settings() {
  Settings s;
  s.last_context = "org_42";
  s.path_setup_choice = PathSetupChoice::Skip;
  s.stop_service_on_quit = true;
  s.first_run_done = true;
  s.ui_open = UiOpen::Browser;
  s.last_app_version = "1.2.4";
  s.auto_download_updates = false;
  s.os_notifications = false;
  s.connections = {{"c1", "Build box \"north\"", "me@build.example", std::nullopt, std::nullopt},
                   {"c2", "Lab", "lab", 65535, 4294967295u}};
  s.last_connection = "c2";
  return s;
}

TEST(SettingsJson, DefaultsAreWrittenInTheFileOrder) {
  EXPECT_EQ(settings_file_text(Settings{}), kDefaultsFile);
}

TEST(SettingsJson, ConnectionWithoutPortAndPidKeepsOnlyItsThreeKeys) {
  EXPECT_EQ(settings_file_text(full_settings()), kFullFile);
}

TEST(SettingsJson, WrittenFileReadsBackTheSame) {
  auto back = parse_settings_text(kFullFile);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, full_settings());
}

TEST(SettingsJson, EmptyObjectReadsAsDefaults) {
  auto s = parse_settings_text("  {}\n");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(*s, Settings{});
}

TEST(SettingsJson, AcceptedShapes) {
  struct Case {
    std::string_view text;
    Settings expected;
  };
  // Only the known key counts; "futureKey" with its nested content must leave no trace in the
  // record.
  Settings with_unknown;
  with_unknown.first_run_done = true;
  Settings connection_nulls;
  connection_nulls.connections = {{"a", "A", "host", std::nullopt, std::nullopt}};
  Settings auto_choice;
  auto_choice.path_setup_choice = PathSetupChoice::Auto;
  auto_choice.ui_open = UiOpen::Desktop;

  // Key order inside a connection is free, and a null port or pid reads the same as an absent one.
  const Case cases[] = {
      {R"({"firstRunDone": true, "futureKey": {"deep": [1, 2]}})", with_unknown},
      {R"({"connections": [{"target": "host", "label": "A", "id": "a", "localPort": null,
           "tunnelPid": null, "extra": 1}]})",
       connection_nulls},
      {R"({"pathSetupChoice": "auto", "uiOpen": "desktop", "lastContext": null})", auto_choice},
  };
  for (const auto& c : cases) {
    auto s = parse_settings_text(c.text);
    ASSERT_TRUE(s) << c.text << ": " << s.error();
    EXPECT_EQ(*s, c.expected) << c.text;
  }
}

TEST(SettingsJson, AnyBadValueRefusesTheWholeFile) {
  const std::string_view cases[] = {
      "",
      "{",
      "[]",
      "null",
      R"({"uiOpen": 3})",
      R"({"uiOpen": null})",
      R"({"uiOpen": "Desktop"})",
      R"({"pathSetupChoice": "always"})",
      R"({"connections": null})",
      R"({"stopServiceOnQuit": null})",
      R"({"osNotifications": "yes"})",
      R"({"lastContext": 5})",
      R"({"connections": [{"id": "a", "label": "A"}]})",
      R"({"connections": [{"id": "a", "label": "A", "target": "t", "localPort": 65536}]})",
      R"({"connections": [{"id": "a", "label": "A", "target": "t", "localPort": -1}]})",
      R"({"connections": [{"id": "a", "label": "A", "target": "t", "tunnelPid": 1.5}]})",
      R"({"firstRunDone": true, "firstRunDone": false})",
      R"({"firstRunDone": true} trailing)",
  };
  for (auto text : cases) {
    EXPECT_FALSE(parse_settings_text(text)) << text;
  }
}

TEST(SettingsJson, ErrorNamesTheBadKey) {
  auto s = parse_settings_text(R"({"connections": [{"id": "a", "label": "A"}]})");
  ASSERT_FALSE(s);
  // The message has to give both the outer key and the missing inner one, so a person can find the
  // spot in a long file.
  EXPECT_NE(s.error().find("connections"), std::string::npos) << s.error();
  EXPECT_NE(s.error().find("target"), std::string::npos) << s.error();
}

TEST(SettingsPatch, ReadsTheFourKeys) {
  struct Case {
    std::string_view text;
    SettingsPatch expected;
  };
  // Null equals absent here, unlike in the file. A choice may come as a plain string or as an
  // object with the choice as key and null as value, and "theme" is ignored.
  const Case cases[] = {
      {"{}", {}},
      {R"({"stopServiceOnQuit": null, "uiOpen": null, "autoDownloadUpdates": null,
           "osNotifications": null})",
       {}},
      {R"({"stopServiceOnQuit": true, "uiOpen": "browser", "autoDownloadUpdates": false,
           "osNotifications": true, "theme": "dark"})",
       {true, UiOpen::Browser, false, true}},
      {R"({"uiOpen": {"desktop": null}})", {std::nullopt, UiOpen::Desktop, {}, {}}},
  };
  for (const auto& c : cases) {
    auto p = read_settings_patch(util::Json::parse(c.text));
    ASSERT_TRUE(p) << c.text << ": " << p.error();
    EXPECT_EQ(*p, c.expected) << c.text;
  }
}

TEST(SettingsPatch, RefusesWrongTypesAndUnknownVariants) {
  // The object form needs exactly one known key holding null, so an empty object, two keys or a
  // value of 1 are all refused.
  const std::string_view cases[] = {
      "[]",
      R"({"stopServiceOnQuit": "true"})",
      R"({"uiOpen": "app"})",
      R"({"uiOpen": 1})",
      R"({"uiOpen": {"desktop": 1}})",
      R"({"uiOpen": {"desktop": null, "auto": null}})",
      R"({"uiOpen": {}})",
      R"({"osNotifications": 0})",
  };
  for (auto text : cases) {
    EXPECT_FALSE(read_settings_patch(util::Json::parse(text))) << text;
  }
}

TEST(SettingsPatch, ChangesOnlyTheKeysItCarries) {
  Settings s = full_settings();
  const Settings before = s;
  apply_settings_patch(s, SettingsPatch{});
  EXPECT_EQ(s, before);

  // The fields are stopServiceOnQuit, uiOpen, autoDownloadUpdates and osNotifications, in that
  // order. Only the middle two are set; the outer two start at non-default values, so resetting
  // them by mistake would be seen.
  apply_settings_patch(s, SettingsPatch{std::nullopt, UiOpen::Auto, true, std::nullopt});
  EXPECT_EQ(s.ui_open, UiOpen::Auto);
  EXPECT_TRUE(s.auto_download_updates);
  EXPECT_TRUE(s.stop_service_on_quit);
  EXPECT_FALSE(s.os_notifications);
  EXPECT_EQ(s.connections, before.connections);
}

}  // namespace
}  // namespace tessellon::shell
