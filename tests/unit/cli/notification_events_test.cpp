#include "cli/notification_events.hpp"

#include <gtest/gtest.h>

#include "reply_test_support.hpp"

namespace tessellon::cli {
namespace {

using nlohmann::json;

json created() {
  return json::parse(R"({"type": "notification.created", "projectId": "p1", "unread": 3,
    "notification": {"id": "r1", "kind": "plan.ready",
                     "label": {"ref": "T-12", "title": "Ship the docs"},
                     "actor": {"harness": "claude-code", "name": null},
                     "detail": {"questions": 2, "by": "Bo"}}})");
}

util::JsonResult<notification_event::Created> read_created(std::string_view line) {
  auto e = read_notification_event(line);
  if (!e) return std::unexpected(e.error());
  if (auto* c = std::get_if<notification_event::Created>(&*e)) return *c;
  return std::unexpected(std::string("not a Created event"));
}

TEST(NotificationEvents, ACreatedEventCarriesItsRow) {
  auto c = read_created(created().dump());
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->project_id, "p1");
  EXPECT_EQ(c->unread, 3u);
  EXPECT_EQ(c->notification.id, "r1");
  EXPECT_EQ(c->notification.kind, "plan.ready");
  EXPECT_EQ(c->notification.label, (InboxLabel{"T-12", "Ship the docs"}));
  EXPECT_EQ(c->notification.actor, (InboxActor{"claude-code", {}}));
  ASSERT_TRUE(c->notification.detail);
  EXPECT_EQ((*c->notification.detail)["by"], "Bo");
}

TEST(NotificationEvents, KeysAreReadByTheStrictRules) {
  testing::check_cases(
      created(),
      {
          {"no detail", {{"/notification/detail", {}}}},
          {"detail null", {{"/notification/detail", json(nullptr)}}},
          {"detail members of any type",
           {{"/notification/detail", json{{"questions", "many"}, {"handedOff", 1}}}}},
          {"detail not an object", {{"/notification/detail", "x"}}, {}, "`detail`"},
          {"no label title", {{"/notification/label/title", {}}}, {}, "missing field `title`"},
          {"no actor", {{"/notification/actor", {}}}, {}, "missing field `actor`"},
          {"empty actor", {{"/notification/actor", json::object()}}},
          {"no projectId", {{"/projectId", {}}}, {}, "missing field `projectId`"},
          {"unread negative", {{"/unread", -1}}, {}, "`unread`"},
          {"unread 1.0", {{"/unread", 1.0}}, {}, "`unread`"},
          {"unknown key holding an object", {{"/inbox", json{{"total", 9}}}}},
      },
      read_created);
  // Any other tag is passed over, whatever it holds.
  auto other = read_notification_event(R"({"type":"notification.read","id":1})");
  ASSERT_TRUE(other);
  EXPECT_TRUE(std::holds_alternative<notification_event::Unknown>(*other));
  EXPECT_FALSE(read_notification_event(R"({"id":"r1"})"));
}

}  // namespace
}  // namespace tessellon::cli
