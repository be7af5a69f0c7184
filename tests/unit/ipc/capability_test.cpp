/*
 * Checks which calls check_access lets through, given the command, the label of the calling window
 * and whether the page has the app's origin. A second test checks the allowed list itself against
 * the app's command names, so the two must be kept in step when a command is added.
 */
#include <gtest/gtest.h>

#include <string>

#include "ipc/capability.hpp"
#include "ipc/command_call.hpp"

namespace tessellon::ipc {
namespace {

// A call passes only when all three parts fit. Framework calls are admitted by full name, not by
// prefix: "plugin:event|listen" passes while "plugin:event|emit" is refused.
TEST(Capability, TableOfCommandWindowAndOrigin) {
  struct Case {
    std::string_view command;
    std::string_view window;
    bool app_origin;
    bool allowed;
  };
  const Case cases[] = {
      {"page_state", "main", true, true},
      {"page_state", "notice", true, true},
      {"page_state", "settings", true, true},
      {"page_state", "agents", true, true},
      {"page_state", "popup", true, false},    // a label outside the four
      {"page_state", "Main", true, false},     // labels are exact
      {"page_state", "", true, false},
      {"sign_in", "main", false, false},       // the workbench in main
      {"page_state", "main", false, false},
      {"plugin:event|listen", "main", true, true},
      {"plugin:event|unlisten", "settings", true, true},
      {"plugin:event|emit", "main", true, false},
      {"plugin:event|emit_to", "main", true, false},
      {"plugin:window|start_dragging", "notice", true, true},
      {"plugin:window|internal_toggle_maximize", "main", true, true},
      {"plugin:window|set_size", "main", true, false},
      {"plugin:dialog|open", "main", true, false},
      {"plugin:notification|notify", "main", true, false},
      {"plugin:opener|open_url", "main", true, false},
      {"plugin:process|exit", "main", true, false},
      {"plugin:updater|check", "main", true, false},
      {"Page_State", "main", true, false},
      {"page_state ", "main", true, false},
  };
  for (const Case& c : cases) {
    auto result = check_access(c.command, CallOrigin{c.window, c.app_origin});
    EXPECT_EQ(result.has_value(), c.allowed) << c.command << " from " << c.window;
    // The refusal names the command alone, so its text is the same whether the command, the window
    // or the origin was at fault.
    if (!c.allowed) {
      EXPECT_EQ(result.error(), "Command " + std::string(c.command) + " not allowed by ACL");
    }
  }
}

// The 33 names split into 29 that map to a Command and back to the same name, and 4 that must
// belong to the event or window plugin.
TEST(Capability, AdmitsEveryAppCommandAndFourFrameworkCalls) {
  EXPECT_EQ(allowed_commands().size(), 33u);
  int app_commands = 0;
  for (std::string_view name : allowed_commands()) {
    if (command_from_name(name)) {
      ++app_commands;
      EXPECT_EQ(command_name(*command_from_name(name)), name);
    } else {
      EXPECT_TRUE(name.starts_with("plugin:event|") || name.starts_with("plugin:window|")) << name;
    }
  }
  EXPECT_EQ(app_commands, 29);
}

}  // namespace
}  // namespace tessellon::ipc
