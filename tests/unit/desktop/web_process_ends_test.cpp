/*
 * Replays ends of a web process and requested loads against WebProcessEnds and compares the
 * answers in order. Ends are counted over a sliding minute: the first two are answered with
 * LoadAgain, the third with GiveUp, and later ones with GivenUp until asked() starts the count
 * afresh. Times are passed in, so ten minutes pass without waiting.
 */
#include "desktop/web_process_ends.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace tessellon::desktop {

// GoogleTest finds this by argument-dependent lookup, so it has to stand in the enum's own
// namespace; inside the unnamed one below it would not be found and failures would not show the
// names.
void PrintTo(WebProcessEnds::Answer answer, std::ostream* out) {
  switch (answer) {
    case WebProcessEnds::Answer::LoadAgain:
      *out << "LoadAgain";
      return;
    case WebProcessEnds::Answer::GiveUp:
      *out << "GiveUp";
      return;
    case WebProcessEnds::Answer::GivenUp:
      *out << "GivenUp";
      return;
  }
}

namespace {

using namespace std::chrono_literals;
using Answer = WebProcessEnds::Answer;

TEST(WebProcessEnds, TheThirdEndWithinAMinuteGivesUpOnceUntilALoadIsAskedFor) {
  using Clock = WebProcessEnds::Clock;
  const auto t = Clock::time_point{} + 1h;
  // An end at its time after `t`, or a load asked for (`asked`); each end's answer.
  struct Step {
    Clock::duration at;
    bool asked = false;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    // One answer per end; a step with `asked` set adds none, so seven steps can have six answers.
    std::vector<Answer> answers;
  };
  // An end exactly a minute old is already out. With ends at 0, 30, 60 and 89 s, the one at 0
  // drops out at 60 s, leaving two; at 89 s those at 30, 60 and 89 make three, so the answer is
  // GiveUp.
  const Case cases[] = {
      {"one end", {{0s}}, {Answer::LoadAgain}},
      {"two ends within a minute", {{0s}, {59s}}, {Answer::LoadAgain, Answer::LoadAgain}},
      {"three ends at once",
       {{0s}, {0s}, {0s}},
       {Answer::LoadAgain, Answer::LoadAgain, Answer::GiveUp}},
      {"three ends within a minute, and more after: said once",
       {{0s}, {30s}, {59s}, {60s}, {10min}},
       {Answer::LoadAgain, Answer::LoadAgain, Answer::GiveUp, Answer::GivenUp, Answer::GivenUp}},
      {"the first end a minute before the third no longer counts",
       {{0s}, {30s}, {60s}, {89s}},
       {Answer::LoadAgain, Answer::LoadAgain, Answer::LoadAgain, Answer::GiveUp}},
      {"an end a minute apart, for ever",
       {{0s}, {60s}, {120s}, {180s}, {240s}},
       {Answer::LoadAgain, Answer::LoadAgain, Answer::LoadAgain, Answer::LoadAgain,
        Answer::LoadAgain}},
      {"a load asked for after giving up brings the window back three times more",
       {{0s}, {1s}, {2s}, {3s, true}, {4s}, {5s}, {6s}},
       {Answer::LoadAgain, Answer::LoadAgain, Answer::GiveUp, Answer::LoadAgain, Answer::LoadAgain,
        Answer::GiveUp}},
      {"a load asked for between ends counts them afresh",
       {{0s}, {1s}, {2s, true}, {3s}, {4s}, {5s}},
       {Answer::LoadAgain, Answer::LoadAgain, Answer::LoadAgain, Answer::LoadAgain,
        Answer::GiveUp}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WebProcessEnds ends;
    std::vector<Answer> answers;
    for (const Step& step : c.steps) {
      if (step.asked) {
        ends.asked();
      } else {
        answers.push_back(ends.ended(t + step.at));
      }
    }
    EXPECT_EQ(answers, c.answers);
  }
}

}  // namespace
}  // namespace tessellon::desktop
