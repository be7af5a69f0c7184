/*
 * Drives the keep-alive state machine by hand: a test passes an event to `next` and checks the
 * action that comes back, with no clock, network or window involved. The path runs from ticks to a
 * probe, from a lost connection through taking it out to a delay and a try, and then to a success
 * or another delay. An action must be answered with the event that fits it, so the order of the
 * calls is part of what is tested. The helpers take a fresh machine to a given step for the tests
 * that begin there.
 */
#include "shell/connections/keep_alive_machine.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tessellon::shell::keep_alive {
namespace {

using namespace std::chrono_literals;

// The label is what a failure shows to the user, and the port is the one in the address that
// `alive` reports.
const Connection kBox{"box", "Build box", "me@box", 51000, 77};

Look alive() { return Look{true, Look::Remote::Alive, "http://127.0.0.1:51000"}; }

template <class A>
bool is(const Action& action) {
  return std::holds_alternative<A>(action);
}

// Ticks a fresh machine up to its first probe.
Action tick_to_probe(Machine& m) {
  // Answers ticks until something else comes back, so it relies on the machine asking for a probe
  // sooner or later.
  Action a = m.next(event::Started{});
  while (is<action::Tick>(a)) a = m.next(event::Ticked{alive()});
  return a;
}

// From watching to the first try of a reconnect.
void reach_first_try(Machine& m) {
  // Returns void because the ASSERT macros return from the function they stand in. `Done` answers
  // the actions that have no result to report, here the warning and the end of the old tunnel.
  m.next(event::Started{});
  ASSERT_TRUE(is<action::TakeOut>(m.next(event::Ticked{{true, Look::Remote::Ended, ""}})));
  ASSERT_TRUE(is<action::Warn>(m.next(event::TakenOut{true, true})));
  ASSERT_TRUE(is<action::EndOldTunnel>(m.next(event::Done{})));
  ASSERT_EQ(std::get<action::Delay>(m.next(event::Done{})).wait, 0ms);
  ASSERT_TRUE(is<action::TryConnect>(m.next(event::DelayOver{true, kBox})));
}

// A failed try, counted as `in_a_row`, with `main` on `page`: the actions up to the next delay.
std::vector<Action> fail_try(Machine& m, std::uint32_t in_a_row, PageLook page) {
  // The first three actions have fixed places: holding the port again, asking for the failure
  // count, and the warning at index 2. Whether a failure is then shown depends on the count and
  // the page, so the rest is collected up to the delay or the end.
  std::vector<Action> out{m.next(event::TryFailed{{"SSH can’t reach me@box: refused",
                                                   ConnectionStep::Ssh}})};
  out.push_back(m.next(event::Done{}));
  out.push_back(m.next(event::FailureCounted{in_a_row, page}));
  while (!is<action::Delay>(out.back()) && !is<action::End>(out.back())) {
    out.push_back(m.next(event::Done{}));
  }
  return out;
}

TEST(KeepAlive, AHealthyConnectionIsProbedEveryFifteenTicks) {
  Machine m;
  EXPECT_EQ(std::get<action::Tick>(m.next(event::Started{})).wait, 2000ms);
  for (int round = 1; round <= 3; ++round) {
    Action a = m.next(event::Ticked{alive()});
    // Starts at 1 for the tick just answered. The probe comes in reply to the 15th, which at 2 s a
    // tick is one probe about every 30 s.
    int ticks = 1;
    while (is<action::Tick>(a)) {
      a = m.next(event::Ticked{alive()});
      ++ticks;
    }
    EXPECT_EQ(ticks, 15) << round;
    const auto probe = std::get<action::Probe>(a);
    EXPECT_EQ(probe.origin, "http://127.0.0.1:51000");
    EXPECT_EQ(probe.limit, 3000ms);
    // A good probe leads back to ticking, and the next round shows that the count starts from zero
    // again.
    EXPECT_TRUE(is<action::Tick>(m.next(event::Probed{true})));
  }
}

// One failure may be a passing hiccup, so it takes two in a row to give the connection up. The
// good second probe clears the first failure: the next failure is again followed by a second
// probe, and only when that fails too is the connection taken out.
TEST(KeepAlive, OneFailedProbeIsCheckedAgainTwoSecondsLater) {
  Machine m;
  tick_to_probe(m);
  EXPECT_EQ(std::get<action::WaitToProbeAgain>(m.next(event::Probed{false})).wait, 2000ms);
  EXPECT_TRUE(is<action::Probe>(m.next(event::SecondProbeDue{})));
  Action a = m.next(event::Probed{true});
  while (is<action::Tick>(a)) a = m.next(event::Ticked{alive()});
  ASSERT_TRUE(is<action::Probe>(a));
  m.next(event::Probed{false});
  m.next(event::SecondProbeDue{});
  EXPECT_TRUE(is<action::TakeOut>(m.next(event::Probed{false})));
}

TEST(KeepAlive, AnEndedTunnelReconnectsAtOnce) {
  Machine m;
  m.next(event::Started{});
  m.next(event::Ticked{alive()});
  // An ended tunnel is certain, so the machine waits neither for the 15th tick nor for a probe.
  EXPECT_TRUE(is<action::TakeOut>(m.next(event::Ticked{{true, Look::Remote::Ended, ""}})));
  EXPECT_EQ(std::get<action::Warn>(m.next(event::TakenOut{true, true})).line,
            "the connection stopped answering; connecting again");
  EXPECT_TRUE(is<action::EndOldTunnel>(m.next(event::Done{})));
  EXPECT_EQ(std::get<action::Delay>(m.next(event::Done{})).wait, 0ms);
  EXPECT_EQ(std::get<action::TryConnect>(m.next(event::DelayOver{true, kBox})).connection, kBox);
}

TEST(KeepAlive, TheDelaysGrowToAMinute) {
  const Timing timing;
  std::vector<std::chrono::milliseconds> delays;
  // From the first failure on the wait is 5 s doubled each time: 5, 10, 20, 40, then 80 cut to 60.
  // With no failure yet it is 0.
  for (std::uint32_t n = 0; n < 12; ++n) delays.push_back(reconnect_delay(timing, n));
  EXPECT_EQ(delays, (std::vector<std::chrono::milliseconds>{0s, 5s, 10s, 20s, 40s, 60s, 60s, 60s,
                                                            60s, 60s, 60s, 60s}));
  // A count this high must give the cap and not a shift or product that overflows.
  EXPECT_EQ(reconnect_delay(timing, UINT32_MAX), 60s);

  // The machine waits them in turn, the port held again after each failed try.
  Machine m;
  reach_first_try(m);
  // `c` is the count of failures in a row that the shell reports back; the machine takes the delay
  // from it.
  for (std::uint32_t c = 1; c <= 6; ++c) {
    const auto actions = fail_try(m, c, {MainSpace::ShellPage, true});
    EXPECT_TRUE(is<action::HoldPortAgain>(actions.front()));
    EXPECT_EQ(std::get<action::Delay>(actions.back()).wait, reconnect_delay(timing, c)) << c;
    ASSERT_TRUE(is<action::TryConnect>(m.next(event::DelayOver{true, kBox})));
  }
}

// On the page for the lost connection the first failure is shown. Over the distant workbench it
// takes two, so a short break doesn't disturb the user. On other pages it is never shown, as they
// have nothing to do with this connection.
TEST(KeepAlive, WhenAFailedTryIsShown) {
  const PageLook workbench{MainSpace::DistantWorkbench, false};
  const PageLook lost{MainSpace::ShellPage, true};
  const PageLook local{MainSpace::LocalWorkbench, false};
  const PageLook other_page{MainSpace::ShellPage, false};
  EXPECT_FALSE(show_failed_try(1, workbench));
  EXPECT_TRUE(show_failed_try(1, lost));
  EXPECT_TRUE(show_failed_try(2, workbench));
  EXPECT_TRUE(show_failed_try(7, lost));
  EXPECT_FALSE(show_failed_try(2, local));
  EXPECT_FALSE(show_failed_try(3, other_page));

  Machine m;
  reach_first_try(m);
  auto first = fail_try(m, 1, workbench);
  EXPECT_EQ(std::get<action::Warn>(first[2]).line,
            "could not connect again (1 in a row): failed at Ssh");
  EXPECT_TRUE(std::none_of(first.begin(), first.end(), is<action::ShowFailure>));
  // The delay has to end before the second try can fail.
  m.next(event::DelayOver{true, kBox});
  auto second = fail_try(m, 2, workbench);
  const auto shown = std::find_if(second.begin(), second.end(), is<action::ShowFailure>);
  ASSERT_NE(shown, second.end());
  EXPECT_EQ(std::get<action::ShowFailure>(*shown).label, "Build box");
  EXPECT_EQ(std::get<action::ShowFailure>(*shown).message, "SSH can’t reach me@box: refused");
}

// The user may switch away or remove the connection while an action is under way, so the answers
// report whether it is still wanted. Each block brings a fresh machine to one step and gives it
// the answer that says no.
TEST(KeepAlive, ASwitchOrARemovalEndsItAtEveryStep) {
  {
    Machine m;
    m.next(event::Started{});
    EXPECT_TRUE(is<action::End>(m.next(event::Ticked{{false, Look::Remote::Alive, "x"}})));
  }
  {
    Machine m;
    m.next(event::Started{});
    // Having no remote at all is not the same as an ended tunnel: it ends the machine, where
    // `Ended` starts a reconnect.
    EXPECT_TRUE(is<action::End>(m.next(event::Ticked{{true, Look::Remote::None, ""}})));
  }
  // Either flag alone is enough to stop, so both are tried separately.
  for (event::TakenOut taken : {event::TakenOut{false, true}, event::TakenOut{true, false}}) {
    Machine m;
    m.next(event::Started{});
    m.next(event::Ticked{{true, Look::Remote::Ended, ""}});
    EXPECT_TRUE(is<action::End>(m.next(taken)));
  }
  // The second case is still wanted but has no connection any more, so there is nothing to try.
  for (event::DelayOver over : {event::DelayOver{false, kBox}, event::DelayOver{true, {}}}) {
    Machine m;
    reach_first_try(m);
    fail_try(m, 1, {});
    EXPECT_TRUE(is<action::End>(m.next(over)));
    EXPECT_TRUE(m.ended());
  }
  {
    Machine m;
    reach_first_try(m);
    EXPECT_TRUE(is<action::End>(m.next(event::TryCancelled{})));
  }
  {
    Machine m;
    reach_first_try(m);
    m.next(event::TryFailed{{"x", ConnectionStep::Ssh}});
    m.next(event::Done{});
    // An empty count in place of a number means that there is nothing left to count for, and no
    // delay follows.
    EXPECT_TRUE(is<action::End>(m.next(event::FailureCounted{std::nullopt, {}})));
  }
  {
    Machine m;
    reach_first_try(m);
    m.next(event::TrySucceeded{false, {MainSpace::DistantWorkbench, false}});
    // Even a successful try ends without touching the page if marking it as connected is refused.
    EXPECT_TRUE(is<action::End>(m.next(event::Marked{false})));
  }
}

TEST(KeepAlive, ASuccessReloadsTheWorkbenchOnlyWhenItMust) {
  struct Case {
    bool origin_changed;
    PageLook page;
    bool reload;
  };
  // A distant workbench is reloaded when its origin changed, since the old address no longer
  // answers; with the same origin it can carry on. The page for the lost connection gives way to
  // the workbench even if the origin is the same. Other pages are left alone, whatever the origin.
  const Case cases[] = {
      {false, {MainSpace::DistantWorkbench, false}, false},
      {true, {MainSpace::DistantWorkbench, false}, true},
      {true, {MainSpace::LocalWorkbench, false}, false},
      {false, {MainSpace::ShellPage, true}, true},
      {true, {MainSpace::ShellPage, false}, false},
  };
  for (const auto& c : cases) {
    Machine m;
    reach_first_try(m);
    EXPECT_TRUE(is<action::MarkConnected>(m.next(event::TrySucceeded{c.origin_changed, c.page})));
    const Action after = m.next(event::Marked{true});
    if (c.reload) {
      EXPECT_TRUE(is<action::ReloadWorkbench>(after));
      // The machine's work ends with the success, after the reload where there is one.
      EXPECT_TRUE(is<action::End>(m.next(event::Done{})));
    } else {
      EXPECT_TRUE(is<action::End>(after));
    }
  }
}

}  // namespace
}  // namespace tessellon::shell::keep_alive
