/*
 * Drives the state machine of a connect attempt with hand-made events and checks the actions it
 * returns, so no ssh, port or service is involved. Each event passed to `next` gives one action,
 * and the event that answers that action is fed in next, until a `Finish` carries the outcome. A
 * good run is kept as a list of events, and the tests replay the first few of them to reach a step
 * before feeding in a failure, a cancel or an unsuitable hello.
 */
#include "shell/connections/connect_attempt.hpp"

#include <gtest/gtest.h>

namespace tessellon::shell::connect_attempt {
namespace {

// The blanks around the target are deliberate: they show which actions use the text as typed and
// which use the accepted form. `held` is a local port the connection already has.
Params params(std::optional<std::uint16_t> held = std::nullopt) {
  return Params{"Build box", " me@box ", held, cli::ProtocolRange{1, 1}};
}

// Takes the supported versions first, the other way round from `ProtocolSupport`, which starts
// with the current one.
event::HelloAnswered hello(std::vector<std::uint32_t> supports, std::uint32_t current,
                           std::string version = "1.2.3") {
  return {cli::ProtocolSupport{current, std::move(supports)}, std::move(version)};
}

// The events of a connect that succeeds, in order, after `Started`.
std::vector<Event> happy_events() {
  return {event::PortReserved{51000},   event::TargetAccepted{"me@box"},
          hello({1}, 1),                event::ServiceStarted{4242, 7700},
          event::PortFreed{},           event::TunnelOpened{},
          event::ForwardProven{}};
}

// Feeds `Started` and the first `steps` events of a good connect; gives the last action.
Action advance(Machine& m, std::size_t steps) {
  // With `steps` at 0 only `Started` is fed. The index is not checked, so `steps` may be at most
  // 7, the length of the list.
  Action last = m.next(event::Started{});
  const auto events = happy_events();
  for (std::size_t i = 0; i < steps; ++i) last = m.next(events[i]);
  return last;
}

// Returns a copy, since callers pass the temporary that `next` gives. Throwing makes a test fail
// when the attempt is still going.
Outcome outcome_of(const Action& action) {
  const auto* finish = std::get_if<action::Finish>(&action);
  if (finish == nullptr) throw std::runtime_error("the attempt did not finish");
  return finish->outcome;
}

TEST(ConnectAttempt, RunsTheStepsInOrder) {
  Machine m(params());
  std::vector<Action> actions{m.next(event::Started{})};
  for (const auto& e : happy_events()) actions.push_back(m.next(e));
  ASSERT_EQ(actions.size(), 8u);
  EXPECT_TRUE(std::holds_alternative<action::ReservePort>(actions[0]));
  // The check gets the target as typed; from here on the accepted "me@box" is used.
  EXPECT_EQ(std::get<action::CheckTarget>(actions[1]).target, " me@box ");
  EXPECT_EQ(std::get<action::OpenSession>(actions[2]).target, "me@box");
  EXPECT_TRUE(std::holds_alternative<action::StartService>(actions[3]));
  EXPECT_TRUE(std::holds_alternative<action::FreePort>(actions[4]));
  const auto& tunnel = std::get<action::OpenTunnel>(actions[5]);
  EXPECT_EQ(tunnel.target, "me@box");
  EXPECT_EQ(tunnel.local_port, 51000);
  EXPECT_EQ(tunnel.remote_port, 7700);
  const auto& prove = std::get<action::ProveForward>(actions[6]);
  EXPECT_EQ(prove.origin, "http://127.0.0.1:51000");
  EXPECT_EQ(prove.pid, 4242u);
  EXPECT_EQ(prove.port, 7700);
  EXPECT_EQ(outcome_of(actions[7]),
            Outcome(Connected{"http://127.0.0.1:51000", 51000, "1.2.3"}));
  EXPECT_TRUE(m.finished());
}

// With 52000 held, the first action is already the target check. The port is still freed before
// the tunnel opens on it.
TEST(ConnectAttempt, AHeldPortSkipsTheReservation) {
  Machine m(params(52000));
  EXPECT_TRUE(std::holds_alternative<action::CheckTarget>(m.next(event::Started{})));
  m.next(event::TargetAccepted{"me@box"});
  m.next(hello({1}, 1));
  EXPECT_TRUE(std::holds_alternative<action::FreePort>(m.next(event::ServiceStarted{4242, 7700})));
  EXPECT_EQ(std::get<action::OpenTunnel>(m.next(event::PortFreed{})).local_port, 52000);
}

TEST(ConnectAttempt, EachStepsFailureEndsTheAttemptWithIt) {
  // Steps 0..6 of the good run: port, target, hello, start, (free), tunnel, proof.
  for (std::size_t step : {0u, 1u, 2u, 3u, 6u}) {
    Machine m(params());
    advance(m, step);
    const ConnectFailure failure{"failed at " + std::to_string(step), ConnectionStep::Daemon};
    EXPECT_EQ(outcome_of(m.next(event::StepFailed{failure})), Outcome(failure)) << step;
  }
  Machine m(params());
  advance(m, 5);
  // The event carries just the system's text; the machine puts the sentence around it and names
  // the step.
  EXPECT_EQ(outcome_of(m.next(event::TunnelNotStarted{"No such file or directory"})),
            Outcome(ConnectFailure{
                "Couldn\u2019t run ssh on this computer: No such file or directory.",
                ConnectionStep::Ssh}));
}

TEST(ConnectAttempt, ANewerSwitchCancelsEveryStep) {
  // Step 0 waits for the port and step 6 for the proof, so every waiting point of the good run is
  // covered.
  for (std::size_t step = 0; step < happy_events().size(); ++step) {
    Machine m(params());
    advance(m, step);
    EXPECT_EQ(outcome_of(m.next(event::Cancelled{})), Outcome(Cancelled{})) << step;
    // Whatever the step still reports afterwards changes nothing.
    EXPECT_EQ(outcome_of(m.next(happy_events()[step])), Outcome(Cancelled{})) << step;
  }
}

TEST(ConnectAttempt, TheProtocolCheckStopsBeforeTheService) {
  struct Case {
    std::vector<std::uint32_t> supports;
    std::uint32_t current;
    std::optional<std::string> failure;
  };
  // The app speaks version 1 only. Any overlap passes, as {0, 1} does even with 0 as the current
  // version. Without one, the current version picks the advice: 0 is too old, while 2, or 1 with
  // an empty list, reads as newer.
  const Case cases[] = {
      {{2}, 2, "tessellon on Build box is newer than this app understands. Update the app."},
      {{0}, 0,
       "tessellon on Build box is too old for this app. Update it there, then check again."},
      {{}, 1, "tessellon on Build box is newer than this app understands. Update the app."},
      {{0, 1}, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    Machine m(params());
    // After two events the session is open and the hello is the next answer due.
    advance(m, 2);
    const Action after = m.next(hello(c.supports, c.current));
    if (!c.failure) {
      EXPECT_TRUE(std::holds_alternative<action::StartService>(after));
      continue;
    }
    EXPECT_EQ(outcome_of(after), Outcome(ConnectFailure{*c.failure, ConnectionStep::Cli}));
  }
}

}  // namespace
}  // namespace tessellon::shell::connect_attempt
