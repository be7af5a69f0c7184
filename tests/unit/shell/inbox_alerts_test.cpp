// Inbox alerts: their titles and bodies, which events raise one, and the listener's back-off
// against the stand-in tool.
#include <gtest/gtest.h>

#include <mutex>

#include "fake_notice_host.hpp"
#include "runtime/deadline.hpp"
#include "shell/inbox/inbox_alerts.hpp"
#include "shell/inbox/inbox_texts.hpp"
#include "shell/notice/notice.hpp"
#include "shell_test_support.hpp"

namespace tessellon::shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

cli::InboxRow row(std::string kind, std::optional<json> detail = std::nullopt,
                  cli::InboxActor actor = {"claude", std::nullopt}) {
  return cli::InboxRow{"row-1", std::move(kind), {std::nullopt, "Checkout"}, std::move(actor),
                       std::move(detail)};
}

TEST(InboxTexts, Titles) {
  struct Case {
    cli::InboxRow row;
    std::optional<std::string> title;
  };
  const cli::InboxActor ada{std::nullopt, "Ada"};
  const std::vector<Case> cases{
      {row("plan.ready"), "Claude finished the plan"},
      {row("interview.round", json{{"questions", 1}}), "Claude asked 1 question"},
      {row("interview.round", json{{"questions", 3}}), "Claude asked 3 questions"},
      {row("interview.round", json{{"questions", 0}}), "Claude asked 0 questions"},
      {row("interview.round", json{{"questions", -2}}), "Claude asked you questions"},
      {row("interview.round", json{{"questions", 2.5}}), "Claude asked you questions"},
      {row("interview.round", json{{"questions", "3"}}), "Claude asked you questions"},
      {row("interview.round"), "Claude asked you questions"},
      {row("interview.agreement"), "Claude proposed the agreement"},
      {row("build.check-in", json{{"checkInKind", "question"}}), "Claude needs your call"},
      {row("build.check-in", json{{"checkInKind", "status"}}), "Claude checked in"},
      {row("build.check-in", json::array()), "Claude checked in"},
      {row("session.mentioned", std::nullopt, ada), "Ada mentioned you"},
      {row("session.assigned", json{{"handedOff", true}}, ada), "Ada handed it off to you"},
      {row("session.assigned", json{{"handedOff", "yes"}}, ada), "Ada assigned you"},
      {row("session.assigned", json{{"by", "Grace"}}, {std::nullopt, ""}),
       "A teammate assigned you"},
      {row("session.assigned", json{{"by", "Grace"}}, {}), "Grace assigned you"},
      {row("session.assigned", json{{"by", ""}}, {}), "A teammate assigned you"},
      {row("session.mentioned", json{{"by", 7}}, {}), "A teammate mentioned you"},
      {row("Plan.Ready"), std::nullopt},
      {row("plan.done"), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(inbox_title(c.row), c.title) << c.row.kind << " " << c.row.detail.value_or(json());
    EXPECT_EQ(is_alert_kind(c.row.kind), c.title.has_value()) << c.row.kind;
  }
}

TEST(InboxTexts, AgentNames) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases{
      {"claude-code", "Claude"}, {"Claude-Code ", "Claude"}, {" CODEX-cli", "Codex"},
      {"cursor-agent", "Cursor"}, {"gemini", "Gemini"},       {"Copilot", "Copilot"},
      {"aider", "Aider"},         {"deepseek-cli", "DeepSeek"}, {"Goose", "Goose"},
      {" ", " "},                 {"", "The agent"},          {std::nullopt, "The agent"},
  };
  for (const auto& [harness, name] : cases) {
    EXPECT_EQ(inbox_agent_name({harness, std::nullopt}), name) << harness.value_or("none");
  }
}

TEST(InboxTexts, Bodies) {
  EXPECT_EQ(inbox_body({"TES-12", "Checkout"}), "TES-12 · Checkout");
  EXPECT_EQ(inbox_body({std::nullopt, "Checkout"}), "Checkout");
}

TEST(InboxBackoff, ShortRunsWaitLongerALongRunStartsOver) {
  InboxBackoff backoff;
  std::vector<std::chrono::steady_clock::duration> waits;
  for (int i = 0; i < 6; ++i) waits.push_back(backoff.after_run(1s));
  EXPECT_EQ(waits, (std::vector<std::chrono::steady_clock::duration>{10s, 20s, 40s, 60s, 60s, 60s}));
  EXPECT_EQ(backoff.after_run(60s), 5s);
  EXPECT_EQ(backoff.after_run(59s), 10s);
  EXPECT_EQ(backoff.after_run(std::nullopt), 20s);  // no measure counts as short
  for (int i = 0; i < 40; ++i) backoff.after_run(0s);
  EXPECT_EQ(backoff.after_run(0s), 60s);
}

json created(std::string kind, std::string id) {
  return {{"type", "notification.created"},
          {"projectId", "p1"},
          {"unread", 2},
          {"notification",
           {{"id", std::move(id)},
            {"kind", std::move(kind)},
            {"label", {{"ref", "TES-<b>9</b>"}, {"title", "Fix & ship"}}},
            {"actor", {{"harness", "codex"}}}}}};
}

class InboxAlertsTest : public testing::StandinFixture {
 protected:
  void SetUp() override {
    StandinFixture::SetUp();
    h.shell->notice_desk.set(NoticeDesk::create(notices));
  }
  void alert(const json& event) {
    handle_inbox_event(h.shell, *cli::read_notification_event_json(event));
  }
  testing::ShellHarness h;
  std::shared_ptr<testing::FakeNoticeHost> notices = std::make_shared<testing::FakeNoticeHost>();
};

TEST_F(InboxAlertsTest, OnlyNewEntriesOfTheSixKindsWhileAwayAndAllowed) {
  testing::LogCapture log;
  alert(created("plan.ready", "r1"));
  alert(created("plan.archived", "r2"));
  alert({{"type", "notification.read"}, {"id", "r3"}});
  notices->in_front = true;
  alert(created("plan.ready", "r4"));
  notices->in_front = false;
  h.shell->settings.lock()->os_notifications = false;
  alert(created("plan.ready", "r5"));
  // The body is handed on as text: escaping is the notification service's business.
  EXPECT_EQ(notices->sent, std::vector<std::string>{"Codex finished the plan|TES-<b>9</b> · Fix & ship"});
  EXPECT_TRUE(log.contains("info: system notification for inbox row r1"));
  EXPECT_FALSE(log.contains("info: system notification for inbox row r4"));
}

TEST_F(InboxAlertsTest, AStreamThatKeepsDyingBacksOffAndOneThatRanStartsOver) {
  json line = created("session.mentioned", "r1");
  line["notification"]["actor"] = {{"name", "Ada"}};
  scenario({{"desktop notifications", json::array({json{{"exit", 1}},
                                                   json{{"lines", json::array({line.dump()})}},
                                                   json{{"stdout", "not an event\n"}},
                                                   json{{"exit", 0}},
                                                   json{{"signal", 9}},
                                                   json{{"delay_ms", 2500}},
                                                   json{{"exit", 0}}})}});
  *h.shell->cli.write() = tool();
  struct Waits {
    std::mutex mu;
    std::vector<std::chrono::steady_clock::duration> seen;
  };
  auto waits = std::make_shared<Waits>();
  InboxAlertsOptions options;
  options.timing.long_run = 2s;
  options.sleep = [waits](std::chrono::steady_clock::duration d) {
    {
      std::lock_guard lock(waits->mu);
      waits->seen.push_back(d);
    }
    return sleep_for(1ms);
  };
  testing::LogCapture log;
  JoinHandle listener = spawn(rt_.executor(), run_inbox_alerts_with(h.shell, std::move(options)));
  const auto end = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    {
      std::lock_guard lock(waits->mu);
      if (waits->seen.size() >= 7 || std::chrono::steady_clock::now() > end) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  listener.abort();
  testing::run_task(rt_, listener.join());
  std::lock_guard lock(waits->mu);
  ASSERT_GE(waits->seen.size(), 7u);
  waits->seen.resize(7);
  EXPECT_EQ(waits->seen,
            (std::vector<std::chrono::steady_clock::duration>{10s, 20s, 40s, 60s, 60s, 5s, 10s}));
  EXPECT_EQ(records().front()["args"], json({"desktop", "notifications", "--json"}));
  EXPECT_EQ(notices->sent, std::vector<std::string>{"Ada mentioned you|TES-<b>9</b> · Fix & ship"});
}

TEST_F(InboxAlertsTest, WithoutAToolTheListenerWaitsAsForAShortRun) {
  auto waits = std::make_shared<std::vector<std::chrono::steady_clock::duration>>();
  InboxAlertsOptions options;
  options.sleep = [waits](std::chrono::steady_clock::duration d) {
    waits->push_back(d);
    return sleep_for(1ms);
  };
  JoinHandle listener = spawn(h.io.get_executor(), run_inbox_alerts_with(h.shell, std::move(options)));
  while (waits->size() < 3) h.io.run_one();
  listener.abort();
  h.io.run_for(20ms);
  EXPECT_EQ(*waits, (std::vector<std::chrono::steady_clock::duration>{10s, 20s, 40s}));
  EXPECT_TRUE(records().empty());
}

}  // namespace
}  // namespace tessellon::shell
