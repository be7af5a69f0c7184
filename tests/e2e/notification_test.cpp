// Desktop notifications reach a stand-in org.freedesktop.Notifications service on the test's
// session bus, with the app's icon and launcher entry, and with bodies escaped only for a
// service that reads markup in them.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "notification_server.hpp"
#include "platform/desktop_notifications.hpp"

namespace tessellon::platform {
namespace {

std::optional<std::vector<std::string>> send_three(bool body_markup) {
  testing::StandInNotificationServer server(body_markup);
  if (!server.ready()) return std::nullopt;
  const bool owned = g_main_context_acquire(nullptr);
  DesktopNotifier notifier;
  EXPECT_TRUE(notifier.notify("Tessellon updated", std::string("You’re now on Tessellon 2.0.")));
  EXPECT_TRUE(notifier.notify("Ada & <Grace>", std::string("TES-<b>9</b> · Fix & ship")));
  EXPECT_TRUE(notifier.notify("Finish updating", std::nullopt));
  auto calls = server.wait_for(3);
  if (owned) g_main_context_release(nullptr);
  // Each carries the app's icon and its launcher entry, so the desktop can tie it to the app.
  EXPECT_EQ(server.senders(), std::vector<std::string>(calls.size(),
                                                       "org.tessellon.desktop|org.tessellon.desktop"));
  return calls;
}

TEST(DesktopNotifications, BodiesAreEscapedOnlyForAServiceThatReadsMarkup) {
  struct Case {
    bool body_markup;
    std::string second;
  };
  const std::vector<Case> cases{
      {true, "Tessellon|Ada & <Grace>|TES-&lt;b&gt;9&lt;/b&gt; · Fix &amp; ship"},
      {false, "Tessellon|Ada & <Grace>|TES-<b>9</b> · Fix & ship"},
  };
  for (const auto& c : cases) {
    auto calls = send_three(c.body_markup);
    if (!calls) GTEST_SKIP() << "no session bus of our own";
    EXPECT_EQ(*calls, (std::vector<std::string>{
                          "Tessellon|Tessellon updated|You’re now on Tessellon 2.0.", c.second,
                          "Tessellon|Finish updating|"}))
        << c.body_markup;
  }
}

}  // namespace
}  // namespace tessellon::platform
