/*
 * Follows a command from its wire name to its arguments: the name becomes a Command, the JSON is
 * read into typed values or an error, and separate rules give the command's class and the windows
 * it acts for. The error texts are compared whole, so a change in their wording shows up here.
 */
#include <gtest/gtest.h>

#include <string>

#include "ipc/command_call.hpp"

namespace tessellon::ipc {
namespace {

using util::Json;

TEST(CommandCall, NamesMatchExactly) {
  EXPECT_EQ(command_from_name("page_state"), Command::PageState);
  EXPECT_EQ(command_from_name("welcome_continue"), Command::WelcomeContinue);
  EXPECT_FALSE(command_from_name("Page_state"));
  EXPECT_FALSE(command_from_name("page_stat"));
  // The explicit length of 11 keeps the NUL inside the view; built from the literal alone, the
  // view would stop at 10 characters and match.
  EXPECT_FALSE(command_from_name(std::string_view("page_state\0", 11)));
  // Framework calls have no Command, even those that the access check admits.
  EXPECT_FALSE(command_from_name("plugin:event|listen"));
  EXPECT_FALSE(command_from_name(""));
}

// Samples of the three classes; a command moved from one class to another has to be changed here
// as well.
TEST(CommandCall, Classes) {
  EXPECT_EQ(command_class(Command::SetTelemetry), CommandClass::Awaited);
  EXPECT_EQ(command_class(Command::PageState), CommandClass::Synchronous);
  EXPECT_EQ(command_class(Command::UpdateSettings), CommandClass::Synchronous);
  EXPECT_EQ(command_class(Command::SignIn), CommandClass::Started);
  EXPECT_EQ(command_class(Command::Connect), CommandClass::Started);
  EXPECT_EQ(command_class(Command::StopAgent), CommandClass::Synchronous);
}

// A missing key and a value of the wrong type give different errors, and null counts as a wrong
// type, not as missing. Nothing is converted: "true" and 1 are no booleans, and "120" is no
// number. Keys are matched as spelled, so add_to_path does not stand in for addToPath.
TEST(CommandCall, ArgumentErrors) {
  struct Case {
    std::string_view command;
    const char* args;
    std::string_view error;  // empty: reads
  };
  const Case cases[] = {
      {"connect", R"({"id":"local"})", ""},
      {"connect", R"({})", "invalid args `id` for command `connect`: command connect missing required key id"},
      {"connect", R"({"id":7})", "invalid args `id` for command `connect`: expected a string, found a number"},
      {"connect", R"({"id":null})", "invalid args `id` for command `connect`: expected a string, found null"},
      {"stop_agent", R"({})", "invalid args `id` for command `stop_agent`: command stop_agent missing required key id"},
      {"open_link", R"({"link":"docs"})", ""},
      {"open_link", R"({"url":"docs"})", "invalid args `link` for command `open_link`: command open_link missing required key link"},
      {"set_telemetry", R"({"enabled":true})", ""},
      {"set_telemetry", R"({"enabled":"true"})", "invalid args `enabled` for command `set_telemetry`: expected a boolean, found a string"},
      {"set_telemetry", R"({"enabled":1})", "invalid args `enabled` for command `set_telemetry`: expected a boolean, found a number"},
      {"fit_notice", R"({"height":120.5})", ""},
      {"fit_notice", R"({"height":"120"})", "invalid args `height` for command `fit_notice`: expected a number, found a string"},
      {"welcome_continue", R"({"addToPath":false})", ""},
      {"welcome_continue", R"({"add_to_path":false})", "invalid args `addToPath` for command `welcome_continue`: command welcome_continue missing required key addToPath"},
      {"update_settings", R"({"patch":{}})", ""},
      {"update_settings", R"({"patch":{"osNotifications":false}})", ""},
      {"update_settings", R"({"patch":[]})", "invalid args `patch` for command `update_settings`: expected an object, found an array"},
      {"page_state", R"({})", ""},
      {"page_state", R"({"extra":1})", ""},  // keys a command does not take are ignored
      {"retry_boot", R"([])", ""},
  };
  for (const Case& c : cases) {
    auto command = command_from_name(c.command);
    // An assertion that ends the test, because the command is dereferenced on the next line.
    ASSERT_TRUE(command) << c.command;
    auto args = read_command_args(*command, Json::parse(c.args));
    if (c.error.empty()) {
      // The message is built only when the expectation fails, which is just when there is an error
      // to read.
      EXPECT_TRUE(args.has_value()) << c.command << " " << c.args << ": " << args.error();
    } else {
      ASSERT_FALSE(args.has_value()) << c.command << " " << c.args;
      EXPECT_EQ(args.error(), c.error);
    }
  }
}

// An absent key stays distinguishable from false: osNotifications was sent as false and reads as
// false, while stop_service_on_quit was not sent and stays unset.
TEST(CommandCall, ReadsTheValuesSent) {
  auto patch = read_command_args(Command::UpdateSettings,
                                 Json::parse(R"({"patch":{"osNotifications":false}})"));
  ASSERT_TRUE(patch.has_value());
  ASSERT_TRUE(patch->patch);
  EXPECT_EQ(patch->patch->os_notifications, false);
  EXPECT_FALSE(patch->patch->stop_service_on_quit);

  // A whole number in the JSON is accepted for a height and reads as 88.0.
  auto height = read_command_args(Command::FitNotice, Json::parse(R"({"height":88})"));
  ASSERT_TRUE(height.has_value());
  EXPECT_EQ(height->height, 88.0);
}

// Some commands act only for the window they belong to: a notice is fitted from "notice" and
// agents are stopped from "agents", not from "main". Others, such as page_state, are not tied to a
// window of their own. Labels are compared exactly, so "Agents" does not count as "agents".
TEST(CommandCall, WindowRule) {
  struct Case {
    Command command;
    std::string_view window;
    bool acts;
  };
  const Case cases[] = {
      {Command::FitNotice, "notice", true},      {Command::FitNotice, "settings", false},
      {Command::FitNotice, "main", false},       {Command::StopAgent, "agents", true},
      {Command::StopAgent, "main", false},       {Command::StopAllAgents, "agents", true},
      {Command::StopAllAgents, "notice", false}, {Command::ShowAgent, "agents", true},
      {Command::ShowAgent, "Agents", false},     {Command::PageState, "notice", true},
      {Command::CloseSettings, "main", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(acts_for_window(c.command, c.window), c.acts)
        << command_name(c.command) << " from " << c.window;
  }
}

}  // namespace
}  // namespace tessellon::ipc
