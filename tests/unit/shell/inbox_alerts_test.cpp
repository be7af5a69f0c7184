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

// An entry whose label has a title but no reference. The default actor has a harness and no name,
// which is why most of the expected titles begin with "Claude".
cli::InboxRow row(std::string kind, std::optional<json> detail = std::nullopt,
                  cli::InboxActor actor = {"claude", std::nullopt}) {
  return cli::InboxRow{"row-1", std::move(kind), {std::nullopt, "Checkout"}, std::move(actor),
                       std::move(detail)};
}

TEST(InboxTexts, Titles) {
  // An empty title means that the kind raises no alert.
  struct Case {
    cli::InboxRow row;
    std::optional<std::string> title;
  };
  const cli::InboxActor ada{std::nullopt, "Ada"};
  // Details come from outside and may have any JSON type, so a bad value falls back to a plainer
  // title. A question count must be a whole number from 0 up: 3 gives "3 questions", while -2, 2.5
  // and "3" give "you questions". `handedOff` counts only as the boolean true. `by` is used when
  // the actor has no name at all; a name that is present but empty gives "A teammate", even with
  // "Grace" in `by`. Kinds are matched exactly, so "Plan.Ready" is unknown.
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
    // The two functions must agree on which kinds count, or a kind could pass the filter with no
    // title to show.
    EXPECT_EQ(is_alert_kind(c.row.kind), c.title.has_value()) << c.row.kind;
  }
}

// Known names are found without regard to case, outer spaces or a suffix: " CODEX-cli" gives
// "Codex". A missing or empty harness becomes "The agent", but a single space is not empty and
// comes back as it is.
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

// A short run doubles the wait from 10 s up to the cap of 60 s. A run of at least 60 s is long: it
// gives 5 s and clears the count, so the 59 s run after it starts again at 10 s. The limit itself
// counts as long.
TEST(InboxBackoff, ShortRunsWaitLongerALongRunStartsOver) {
  InboxBackoff backoff;
  std::vector<std::chrono::steady_clock::duration> waits;
  for (int i = 0; i < 6; ++i) waits.push_back(backoff.after_run(1s));
  EXPECT_EQ(waits, (std::vector<std::chrono::steady_clock::duration>{10s, 20s, 40s, 60s, 60s, 60s}));
  EXPECT_EQ(backoff.after_run(60s), 5s);
  EXPECT_EQ(backoff.after_run(59s), 10s);
  EXPECT_EQ(backoff.after_run(std::nullopt), 20s);  // no measure counts as short
  // Doubling must stop at the cap and not merely be cut down to it: 10 s doubled 40 times is about
  // 1.1e22 ns, more than a 64-bit count can hold.
  for (int i = 0; i < 40; ++i) backoff.after_run(0s);
  EXPECT_EQ(backoff.after_run(0s), 60s);
}

// The alerts differ only in their row id, so comparing two of them tells which offer a send came
// from.
InboxAlert numbered(int n, std::string kind = "plan.ready") {
  return {std::move(kind), "Title", "Body", "r" + std::to_string(n)};
}

// How many alerts the sends stand for, their own included.
std::uint32_t alerts_in(const std::vector<InboxGate::Send>& sends) {
  // For sends with 0, 0 and 97 folded this gives 1 + 1 + 98 = 100, to be compared with the number
  // of offers.
  std::uint32_t n = 0;
  for (const auto& s : sends) n += 1 + s.folded;
  return n;
}

TEST(InboxGate, AFloodGetsAboutOneNotificationASecondThatSumsUpTheRest) {
  InboxGate gate;
  // Time is passed in to the gate, so the 20 seconds below are plain arithmetic and take no real
  // time.
  const InboxGate::TimePoint start{};
  std::vector<InboxGate::Send> sent;
  // 100 alerts a second for 20 s; the timer of a waiting alert runs out at `due`.
  for (int i = 0; i < 2000; ++i) {
    const auto at = start + i * 10ms;
    // Plays the part of the timer. An alert that has fallen due is flushed before the next one is
    // offered, and at the moment it was due, not at `at`, as a punctual timer would do it.
    while (gate.due() && *gate.due() <= at) {
      if (auto due = gate.flush(*gate.due())) sent.push_back(*due);
    }
    if (auto now = gate.offer(numbered(i), at)) sent.push_back(*now);
  }
  // The stream ends with an alert still waiting. It goes out by one more flush, after which
  // nothing is due.
  ASSERT_TRUE(gate.due());
  if (auto last = gate.flush(*gate.due())) sent.push_back(*last);
  EXPECT_FALSE(gate.due());
  // A burst of 3 and then about one a second for 20 s make roughly 23 sends; the bounds leave some
  // room on both sides.
  EXPECT_LE(sent.size(), 30u);
  EXPECT_GE(sent.size(), 20u);
  // The burst goes at once; each later one stands for what came meanwhile; nothing is lost.
  for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(sent[k], (InboxGate::Send{numbered(int(k)), 0}));
  EXPECT_EQ(alerts_in(sent), 2000u);
  // A waiting alert is replaced by a newer one, so a send shows the latest alert and counts the
  // older ones as folded.
  EXPECT_EQ(sent.back().alert, numbered(1999));
  // Past the burst, about 100 alerts arrive between two sends. One of them is shown, which leaves
  // about 99 folded.
  EXPECT_GE(sent[5].folded, 90u);
}

TEST(InboxGate, ASlowStreamShowsEveryAlertAsItComes) {
  InboxGate gate;
  const InboxGate::TimePoint start{};
  std::vector<InboxGate::Send> sent;
  for (int i = 0; i < 4; ++i) {
    // With 3 s between alerts, more than the one second a send costs, there is always room and
    // nothing has to wait.
    auto now = gate.offer(numbered(i), start + i * 3s);
    ASSERT_TRUE(now) << i;
    sent.push_back(*now);
  }
  EXPECT_EQ(sent.size(), 4u);
  EXPECT_EQ(alerts_in(sent), 4u);
  EXPECT_FALSE(gate.due());
  // A burst of three, then the fourth waits for its second; a quiet while fills the burst again.
  InboxGate burst;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(burst.offer(numbered(i), start));
  EXPECT_FALSE(burst.offer(numbered(3), start + 100ms));
  // The second is counted from the burst and not from the waiting alert's own arrival, which would
  // give 1.1 s.
  EXPECT_EQ(burst.due(), start + 1s);
  // A flush that comes too early returns nothing and must keep the alert: the next line still gets
  // it 1 ms later.
  EXPECT_FALSE(burst.flush(start + 999ms));
  EXPECT_EQ(burst.flush(start + 1s), (InboxGate::Send{numbered(3), 0}));
  // The nine quiet seconds since the last send are more than the three that a full burst needs.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(burst.offer(numbered(i), start + 10s)) << i;
}

TEST(InboxGate, TheBodySaysHowManyMoreItStandsFor) {
  EXPECT_EQ(folded_body("TES-1 · Ship", 0), "TES-1 · Ship");
  EXPECT_EQ(folded_body("TES-1 · Ship", 1), "TES-1 · Ship\nAnd 1 more alert.");
  EXPECT_EQ(folded_body("TES-1 · Ship", 12), "TES-1 · Ship\nAnd 12 more alerts.");
}

// Builds the event as the tool would print it. The label holds markup characters on purpose, so
// that a test can see whether they come through unchanged.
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

// Feeds events straight to the handler, with a fake host in place of the desktop. The harness is
// declared before the alerter, whose initialiser needs its shell.
class InboxAlertsTest : public testing::StandinFixture {
 protected:
  void SetUp() override {
    StandinFixture::SetUp();
    h.shell->notice_desk.set(NoticeDesk::create(notices));
  }
  // Goes through the real event reader. The result is dereferenced unchecked, so `event` must be
  // one that the reader accepts.
  void alert(const json& event) {
    handle_inbox_event(h.shell, *alerter, *cli::read_notification_event_json(event));
  }
  testing::ShellHarness h;
  std::shared_ptr<testing::FakeNoticeHost> notices = std::make_shared<testing::FakeNoticeHost>();
  std::shared_ptr<InboxAlerter> alerter = InboxAlerter::create(h.shell);
};

// The first event passes all the conditions. The others fail one each: an unknown kind, an event
// that creates nothing, the app being in front, and the setting turned off.
TEST_F(InboxAlertsTest, OnlyNewEntriesOfTheSixKindsWhileAwayAndAllowed) {
  testing::LogCapture log;
  alert(created("plan.ready", "r1"));
  alert(created("plan.archived", "r2"));
  alert({{"type", "notification.read"}, {"id", "r3"}});
  notices->in_front = true;
  alert(created("plan.ready", "r4"));
  // Undone before the next case, so that the setting alone is what holds r5 back.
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
  // One entry per run of the tool, in order. The first five end quickly, whether by an error,
  // after a good event, after bad output, normally or by a signal, and wait 10, 20, 40, 60 and 60
  // s. The sixth lasts 2.5 s, over the limit set below, so it waits 5 s, and the seventh starts
  // again at 10 s. How a run ended makes no difference, only how long it took.
  scenario({{"desktop notifications", json::array({json{{"exit", 1}},
                                                   json{{"lines", json::array({line.dump()})}},
                                                   json{{"stdout", "not an event\n"}},
                                                   json{{"exit", 0}},
                                                   json{{"signal", 9}},
                                                   json{{"delay_ms", 2500}},
                                                   json{{"exit", 0}}})}});
  *h.shell->cli.write() = tool();
  // Written on the runtime's threads and read by the test, hence the lock. Shared ownership keeps
  // it alive for as long as the listener holds the sleep function.
  struct Waits {
    std::mutex mu;
    std::vector<std::chrono::steady_clock::duration> seen;
  };
  auto waits = std::make_shared<Waits>();
  InboxAlertsOptions options;
  // Lowered so that a run of 2.5 s counts as long, while the other runs stay well below it.
  options.timing.long_run = 2s;
  // Records the wait that was asked for but really sleeps 1 ms, so minutes of back-off pass at
  // once.
  options.sleep = [waits](std::chrono::steady_clock::duration d) {
    {
      std::lock_guard lock(waits->mu);
      waits->seen.push_back(d);
    }
    return sleep_for(1ms);
  };
  testing::LogCapture log;
  JoinHandle listener = spawn(rt_.executor(), run_inbox_alerts_with(h.shell, std::move(options)));
  // Bounds the wait if the listener gets stuck. The loop then ends with too few entries, and the
  // ASSERT below reports it.
  const auto end = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    {
      std::lock_guard lock(waits->mu);
      if (waits->seen.size() >= 7 || std::chrono::steady_clock::now() > end) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  // Aborted and joined before the results are read, because the listener would otherwise go on
  // starting runs.
  listener.abort();
  testing::run_task(rt_, listener.join());
  std::lock_guard lock(waits->mu);
  ASSERT_GE(waits->seen.size(), 7u);
  // The listener may have recorded further waits before the abort took hold; they are not part of
  // the check.
  waits->seen.resize(7);
  EXPECT_EQ(waits->seen,
            (std::vector<std::chrono::steady_clock::duration>{10s, 20s, 40s, 60s, 60s, 5s, 10s}));
  EXPECT_EQ(records().front()["args"], json({"desktop", "notifications", "--json"}));
  // Of the seven runs only the second printed a valid event, so exactly one notification is
  // expected. The line that is no event must neither alert nor stop the listener.
  EXPECT_EQ(notices->sent, std::vector<std::string>{"Ada mentioned you|TES-<b>9</b> · Fix & ship"});
}

TEST_F(InboxAlertsTest, WithoutAToolTheListenerWaitsAsForAShortRun) {
  // Needs no lock, unlike the test above: the listener runs on the harness's own `io`, which this
  // thread drives itself.
  auto waits = std::make_shared<std::vector<std::chrono::steady_clock::duration>>();
  InboxAlertsOptions options;
  options.sleep = [waits](std::chrono::steady_clock::duration d) {
    waits->push_back(d);
    return sleep_for(1ms);
  };
  // No tool is set on the shell here. With nothing to run there is no run time to measure, and the
  // waits grow as they do after short runs.
  JoinHandle listener = spawn(h.io.get_executor(), run_inbox_alerts_with(h.shell, std::move(options)));
  while (waits->size() < 3) h.io.run_one();
  listener.abort();
  // Gives the aborted listener a chance to finish; on this `io` nothing happens unless the test
  // runs it.
  h.io.run_for(20ms);
  // The abort lands at the listener's next wait, so one more may be recorded first.
  ASSERT_GE(waits->size(), 3u);
  waits->resize(3);
  EXPECT_EQ(*waits, (std::vector<std::chrono::steady_clock::duration>{10s, 20s, 40s}));
  EXPECT_TRUE(records().empty());
}

// Records what reaches the desktop, from whichever thread sends it.
class RecordingNoticeHost final : public NoticeHost {
 public:
  // Runs the work at once on the calling thread, as there is no window loop here to hand it to.
  void post(std::function<void()> work) override { work(); }
  // Together these answers describe a user who is away: `main` exists but is neither showing,
  // focused nor in front, so alerts are not held back.
  bool main_exists() override { return true; }
  bool main_showing() override { return false; }
  bool app_is_in_front() override { return false; }
  bool main_focused() override { return false; }
  bool main_fullscreen() override { return false; }
  std::expected<WindowRect, std::string> main_rect() override { return WindowRect{}; }
  std::optional<double> notice_height() override { return std::nullopt; }
  bool notice_exists() override { return false; }
  std::expected<void, std::string> create_notice(const WindowRect&) override { return {}; }
  std::expected<void, std::string> resize_notice(double, double) override { return {}; }
  std::expected<void, std::string> move_notice(double, double) override { return {}; }
  void close_notice() override {}
  // The empty part before the first bar marks a plain notification. The replacing kind below puts
  // its kind there, which lets a test tell the two apart.
  void send_desktop_notification(const std::string& title,
                                 const std::optional<std::string>& body) override {
    std::lock_guard lock(mu);
    sent.push_back("|" + title + "|" + body.value_or(""));
  }
  void send_replacing_notification(const std::string& kind, const std::string& title,
                                   const std::optional<std::string>& body) override {
    std::lock_guard lock(mu);
    sent.push_back(kind + "|" + title + "|" + body.value_or(""));
  }
  // Returns a copy made under the lock, since a timer may still add to `sent` while the test looks
  // at it.
  std::vector<std::string> sent_now() {
    std::lock_guard lock(mu);
    return sent;
  }
  std::mutex mu;
  std::vector<std::string> sent;
};

// The one test on the real clock, on a short period: the alerts that wait go out by their timer.
TEST_F(InboxAlertsTest, AFloodSendsFewNotificationsAndTheLastOneArrivesByItsTimer) {
  auto host = std::make_shared<RecordingNoticeHost>();
  // A shell on a running runtime, for the timers.
  ShellInit init{AppHandle{rt_.executor(), rt_.executor(), "1.2.4", nullptr},
                 std::make_unique<SettingsFile>(h.dir.path() / "quick.json"), Settings{},
                 nullptr, {"tessellon-app://localhost"}, std::nullopt};
  auto shell = Shell::create(std::move(init));
  shell->notice_desk.set(NoticeDesk::create(host));
  // The same burst of 3 as the default, but a period of 50 ms, so half a second covers about ten
  // periods.
  auto flood = InboxAlerter::create(shell, InboxGateTiming{.every = 50ms, .burst = 3});
  const auto start = std::chrono::steady_clock::now();
  int offered = 0;
  while (std::chrono::steady_clock::now() - start < 500ms) {
    // The kinds alternate, so the last notification's kind depends on how many alerts were
    // offered.
    json event = created(offered % 2 == 0 ? "plan.ready" : "session.mentioned",
                         "r" + std::to_string(offered));
    handle_inbox_event(shell, *flood, *cli::read_notification_event_json(event));
    ++offered;
    std::this_thread::sleep_for(1ms);
  }
  // Measured before the sleep below, which is there just for the last timer and must not widen the
  // limit on the sends.
  const auto elapsed = std::chrono::steady_clock::now() - start;
  std::this_thread::sleep_for(300ms);  // the last waiting alert's timer
  const auto sent = host->sent_now();
  // Makes sure that the flood was one. For 500 ms the limit below is 3 + 10 + 2 = 15 sends, which
  // says little unless far more alerts were offered.
  ASSERT_GT(offered, 50);
  // The burst, then at most one per period (the elapsed time counts the slow sleeps too).
  EXPECT_LE(sent.size(), 3u + static_cast<std::size_t>(elapsed / 50ms) + 2u);
  // More than the burst, so at least one alert that had to wait was sent by its timer.
  EXPECT_GE(sent.size(), 4u);
  // Each goes as a notification that the next of its kind replaces; the last stands for the
  // alerts held back before it.
  const std::string last_kind = (offered - 1) % 2 == 0 ? "plan.ready" : "session.mentioned";
  // `offered` was counted up after the last alert, so that alert's number is `offered - 1`. An
  // even number means "plan.ready".
  EXPECT_TRUE(sent.back().starts_with(last_kind + "|")) << sent.back();
  EXPECT_NE(sent.back().find(" more alert"), std::string::npos) << sent.back();
}

}  // namespace
}  // namespace tessellon::shell
