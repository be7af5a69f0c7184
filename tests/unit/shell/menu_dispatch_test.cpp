/*
 * Checks how menu item ids turn into typed actions, and the zoom arithmetic behind the zoom items.
 * A table sends each id through menu_action_for with its flag false and then true and compares
 * which alternative comes back, while kind supplies the expected index. The other tests unpack an
 * alternative with std::get, so a wrong one throws before its payload is compared.
 */
#include "shell/menu/menu_dispatch.hpp"

#include <gtest/gtest.h>

namespace tessellon::shell {
namespace {

namespace a = menu_action;

// The alternative's index, enough to tell actions apart in a table.
template <class T>
std::size_t kind() {
  // T must be default constructible; its payload plays no part in the index.
  return MenuAction(T{}).index();
}

struct Case {
  const char* id;
  std::size_t before_boot;
  std::size_t after_boot;
};

TEST(MenuDispatch, BootGatesOnlyTheItemsThatNeedIt) {
  // "connect:c1" is the gated row that does not fall back to Nothing before boot. The bare
  // "sign-out", without its colon, and the empty id give Nothing in both phases.
  const Case cases[] = {
      {"auth", kind<a::Nothing>(), kind<a::SignIn>()},
      {"sign-out-all", kind<a::Nothing>(), kind<a::SignOutAll>()},
      {"sign-out:o1", kind<a::Nothing>(), kind<a::SignOut>()},
      {"connect:c1", kind<a::RestoreConnectionMarks>(), kind<a::Connect>()},
      {"open-folder", kind<a::Nothing>(), kind<a::OpenFolder>()},
      {"space-local", kind<a::Nothing>(), kind<a::SpaceLocal>()},
      {"check-updates", kind<a::CheckUpdates>(), kind<a::CheckUpdates>()},
      {"restart-to-update", kind<a::RestartIntoUpdate>(), kind<a::RestartIntoUpdate>()},
      {"settings", kind<a::OpenSettings>(), kind<a::OpenSettings>()},
      {"reload", kind<a::Reload>(), kind<a::Reload>()},
      {"zoom-in", kind<a::Zoom>(), kind<a::Zoom>()},
      {"cli-command", kind<a::CliCommand>(), kind<a::CliCommand>()},
      {"manage-connections", kind<a::ManageConnections>(), kind<a::ManageConnections>()},
      {"docs", kind<a::OpenDocs>(), kind<a::OpenDocs>()},
      {"whats-new", kind<a::WhatsNew>(), kind<a::WhatsNew>()},
      {"show-logs", kind<a::ShowLogs>(), kind<a::ShowLogs>()},
      {"report-issue", kind<a::ReportIssue>(), kind<a::ReportIssue>()},
      {"account-label-0", kind<a::Nothing>(), kind<a::Nothing>()},
      {"sign-out", kind<a::Nothing>(), kind<a::Nothing>()},
      {"", kind<a::Nothing>(), kind<a::Nothing>()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(menu_action_for(c.id, false).index(), c.before_boot);
    EXPECT_EQ(menu_action_for(c.id, true).index(), c.after_boot);
  }
}

TEST(MenuDispatch, IdsCarryTheirRest) {
  auto one = std::get<a::SignOut>(menu_action_for("sign-out:o1", true));
  EXPECT_EQ(one.organisation, "o1");
  // An organisation listed without an id signs out with none given.
  EXPECT_FALSE(std::get<a::SignOut>(menu_action_for("sign-out:", true)).organisation);
  EXPECT_EQ(std::get<a::Connect>(menu_action_for("connect:local", true)).connection, "local");
  // Only the first colon ends the prefix, so a connection id may hold colons itself.
  EXPECT_EQ(std::get<a::Connect>(menu_action_for("connect:a:b", true)).connection, "a:b");
}

TEST(MenuDispatch, ZoomClampsAndResets) {
  const auto in = std::get<a::Zoom>(menu_action_for("zoom-in", true));
  const auto out = std::get<a::Zoom>(menu_action_for("zoom-out", true));
  const auto reset = std::get<a::Zoom>(menu_action_for("zoom-reset", true));
  double zoom = 1.0;
  // Twenty steps of 0.1 from 1.0 would reach 3.0, so 2.0 shows the upper limit.
  for (int i = 0; i < 20; ++i) zoom = next_zoom(zoom, in);
  EXPECT_EQ(zoom, 2.0);
  EXPECT_EQ(next_zoom(zoom, reset), 1.0);
  // Starts from the 2.0 above, as the reset result was not stored.
  for (int i = 0; i < 20; ++i) zoom = next_zoom(zoom, out);
  EXPECT_EQ(zoom, 0.5);
  // Steps accumulate in floating point, as the web view receives them.
  EXPECT_EQ(next_zoom(next_zoom(1.0, in), in), 1.0 + 0.1 + 0.1);
}

}  // namespace
}  // namespace tessellon::shell
