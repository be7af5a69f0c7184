#include <gtest/gtest.h>

#include "desktop/disk_space.hpp"
#include "desktop/download_gate.hpp"
#include "desktop/load_causes.hpp"
#include "platform/load_ask.hpp"
#include "unit/temp_dir.hpp"

namespace tessellon::desktop {
namespace {

using namespace std::chrono_literals;
using Verdict = DownloadGate::Verdict;

TEST(DownloadGate, TheFirstDownloadOfAPageGoesAndEachFurtherOneTakesAGesture) {
  DownloadGate gate;
  const auto t = DownloadGate::Clock::time_point{} + 1h;
  gate.page_loaded(true);
  EXPECT_EQ(gate.admit(t), (Verdict{true, false}));
  EXPECT_EQ(gate.admit(t + 1ms), (Verdict{false, true}));
  for (int i = 2; i < 50; ++i) EXPECT_EQ(gate.admit(t + i * 10ms), (Verdict{false, false})) << i;
  // A gesture gives one download, whatever events follow it within it.
  gate.gesture_started(t + 1s);
  EXPECT_EQ(gate.admit(t + 1s + 100ms), (Verdict{true, false}));
  gate.gesture_went_on(t + 1s + 150ms);
  EXPECT_EQ(gate.admit(t + 1s + 200ms), (Verdict{false, false}));
  // A gesture lasts a second after its last event; then a pause starts a new burst, logged once.
  gate.gesture_started(t + 5s);
  gate.gesture_went_on(t + 5s + 800ms);
  EXPECT_EQ(gate.admit(t + 6s + 700ms), (Verdict{true, false}));
  gate.gesture_started(t + 7s);
  EXPECT_EQ(gate.admit(t + 9s), (Verdict{false, true}));
  EXPECT_EQ(gate.admit(t + 9s + 500ms), (Verdict{false, false}));
}

// A navigation that turns into a download gets it when it held one, however long the server
// took; any other navigation's (a frame's, the page's own) only the page's free one, never the
// live gesture, however close to it.
TEST(DownloadGate, ANavigationsDownloadIsTheOneItHeldAndNeverAGesture) {
  const auto t = DownloadGate::Clock::time_point{} + 1h;
  DownloadGate gate;
  gate.page_loaded(true);
  gate.gesture_started(t);
  EXPECT_EQ(gate.admit_navigation(false, t + 1ms), (Verdict{true, false}));  // the free one
  EXPECT_EQ(gate.admit_navigation(false, t + 2ms), (Verdict{false, true}));
  EXPECT_TRUE(gate.live_gesture(t + 3ms));  // still the user's
  EXPECT_EQ(gate.admit_navigation(true, t + 70s), (Verdict{true, false}));
  // A gesture gives its download once, to whoever takes it first.
  const auto live = gate.live_gesture(t + 3ms);
  EXPECT_TRUE(gate.admit(t + 4ms).allowed);
  EXPECT_FALSE(gate.take(*live));
  gate.gesture_started(t + 5s);
  const auto next = gate.live_gesture(t + 5s);
  EXPECT_TRUE(gate.take(*next));
  EXPECT_FALSE(gate.admit(t + 5s).allowed);
  EXPECT_FALSE(gate.live_gesture(t + 5s));
}

namespace causes_steps {
const std::string a = "http://127.0.0.1:8/o/a";
const std::string b = "http://127.0.0.1:8/o/b";
const std::string link = "tessellon://local";  // an app link, which only main runs
enum class Step {
  AppLoadsA,      // the app loads a for the user or itself
  AppLoadsB,
  PageLoadsA,     // the app loads a for a page's request that no click started
  ClickLoadsA,    // the app loads a for a page's link that the click started while it was live
  ClickLoadsB,    // the app loads b for the same click (its link led to a second load)
  Click,          // the user clicks in the page (a new live gesture)
  Press,          // the user presses a key in a frame: a gesture that asks for nothing here
  SpendClick,     // the page spends the live click on a download of its own
  GestureA,       // the engine lets a navigation to a go on the live click (any frame's)
  GestureB,
  GestureLink,    // the same, to the app link
  PostA,          // the same, a form's post
  StartA,         // the main frame's navigation to a starts
  StartB,
  RedirectA,      // the main frame's navigation is redirected to a
  RedirectB,
  AnswerA,        // the main frame's answer for a, a file
  AnswerB,
  ShowA,          // the main frame's answer for a, a page to show
  NoContentA,     // the main frame's answer for a is a 204
  RefuseA,        // the app stops the main frame's load of a at its answer (a link, a hand-off)
  FrameAnswerA,   // a frame's answer for a, a file
  FrameAnswerB,
  MovedA,         // the main frame moves within its page to a
  FrameStartsA,   // a frame's load of a starts
  FrameRedirectB, // that frame's load is redirected to b
  FrameEnds,      // that frame's load fails, is stopped or replaced
  FailA,
  CancelA,        // the main frame's load of a is cut off by another navigation or a stop
  InterruptA,     // the main frame's load of a is stopped by a decision (after its answer: a file)
  InterruptB,
  DecideA,        // the engine's decision for a navigation to a lets it go
  DecideB,
  StopA,          // the engine's decision for a navigation to a does not let it go
  Refuse,         // the page's own navigation is refused while main is held
  Judge,          // the platform judges a cut-off that no decision followed, on the main loop
  AskAgain,       // the app asks again for what the refusals asked, while it is wanted
  CommitA,
  KeysMoveFrames, // five key presses, on each of which the page moves a frame
  DownloadA,      // a download of a begins
  DownloadB,
  PromptCancelled,  // the user cancels the password prompt of the main frame's load under way
  LeavePrompt,      // the page's leave prompt shows for the navigation let go last
};

struct Timeline {
  DownloadGate gate;
  LoadCauses causes;
  std::string last;  // what the last commit or download got
  std::optional<std::uint64_t> clicked;  // the last click's gesture
  std::optional<std::uint64_t> frame_load;  // the click's navigation the last frame's load took up
  std::vector<LoadCauses::Again> asks;   // what the refusals ask for again, not yet asked
  std::vector<LoadCauses::Again> judged;  // what the judgements of stopped loads gave
  bool refused = false;                  // a refusal was made since the user last asked
  DownloadGate::Clock::time_point now = DownloadGate::Clock::time_point{} + 1h;

  void step(Step step) {
    using enum Step;
    using From = LoadCauses::DownloadFrom;
    const auto live = [&] { return gate.live_gesture(now); };
    const auto from = [](From f) {
      return f == From::Held ? "held" : f == From::Navigation ? "navigation" : "page";
    };
    now += std::chrono::milliseconds(10);
    switch (step) {
      case AppLoadsA:
        causes.app_loads({a}, {.app = true, .asked = true});
        refused = false;  // a new load asked for: its refusals are told anew
        break;
      case AppLoadsB:
        causes.app_loads({"", b}, {.app = true, .asked = true});
        refused = false;
        break;
      case PageLoadsA: causes.app_loads({a}, {}); break;
      case ClickLoadsA: causes.app_loads({a}, {.gesture = clicked, .asked = true}); break;
      case ClickLoadsB: causes.app_loads({b}, {.gesture = clicked, .asked = true}); break;
      case Click:
        causes.user_gesture();
        gate.gesture_started(now);
        clicked = live();
        break;
      case Press: causes.user_gesture(); break;
      case SpendClick: EXPECT_TRUE(gate.admit(now).allowed); break;
      case GestureA:
        causes.gesture_navigation(a, live().value_or(0));
        causes.decided(a, true);
        break;
      case GestureB:
        causes.gesture_navigation(b, live().value_or(0));
        causes.decided(b, true);
        break;
      case GestureLink:
        causes.gesture_navigation(link, live().value_or(0));
        causes.decided(link, true);
        break;
      case PostA:
        causes.gesture_navigation(a, live().value_or(0), false);
        causes.decided(a, true);
        break;
      case StartA: causes.started(a, gate); break;
      case StartB: causes.started(b, gate); break;
      case RedirectA: causes.redirected(a); break;
      case RedirectB: causes.redirected(b); break;
      case AnswerA: causes.answered(a, 200, true, true); break;
      case AnswerB: causes.answered(b, 200, true, true); break;
      case ShowA: causes.answered(a, 200, true, false); break;
      case NoContentA: causes.answered(a, 204, true, false); break;
      case RefuseA: causes.answered(a, 200, false, false); break;
      case FrameAnswerA: causes.frame_answered(a, true, gate); break;
      case FrameAnswerB: causes.frame_answered(b, true, gate); break;
      case MovedA: causes.moved(a); break;
      case FrameStartsA: frame_load = causes.frame_started(a); break;
      case FrameRedirectB:
        if (frame_load) causes.frame_redirected(*frame_load, b);
        break;
      case FrameEnds:
        if (frame_load) causes.frame_ended(*frame_load);
        break;
      case FailA: causes.failed(a, false); break;
      case CancelA: causes.failed(a, true); break;
      case InterruptA: causes.interrupted(a); break;
      case InterruptB: causes.interrupted(b); break;
      case DecideA: causes.decided(a, true); break;
      case DecideB: causes.decided(b, true); break;
      case StopA: causes.decided(a, false); break;
      case Refuse:
        if (auto again = causes.refused().again) asks.push_back(*again);
        refused = true;
        break;
      case Judge:
        if (auto again = causes.stopped()) judged.push_back(*again);
        break;
      case AskAgain:
        for (const auto& again : std::exchange(asks, {})) {
          if (causes.wanted(again)) causes.app_loads({again.uri}, again.cause, again.times);
        }
        break;
      case CommitA: last = causes.committed() ? "held" : "none"; break;
      case KeysMoveFrames:
        for (int i = 0; i < 5; ++i) {
          now += std::chrono::milliseconds(300);
          gate.gesture_started(now);
          const std::string frame = b + "?frame=" + std::to_string(i);
          causes.gesture_navigation(frame, *live());
          causes.decided(frame, true);
          causes.frame_answered(frame, false, gate);
        }
        break;
      case DownloadA: last = from(causes.download(a)); break;
      case DownloadB: last = from(causes.download(b)); break;
      case PromptCancelled: causes.prompt_cancelled(); break;
      case LeavePrompt: causes.leave_prompt(); break;
    }
  }
};
}  // namespace causes_steps

// A cause is bound to the main frame's navigation when it starts and ends with it, whichever way
// it ends; what the last commit or download gets says whether it came with a download held
// ("held"), as a navigation that held none ("navigation"), or as the page's own ("page").
TEST(LoadCauses, ACauseLivesAndDiesWithOneNavigationOfTheMainFrame) {
  using namespace causes_steps;
  using enum Step;
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string last;
  };
  const Case cases[] = {
      {"the user's load, committed", {AppLoadsA, StartA, CommitA}, "held"},
      {"the user's load turned into a download", {AppLoadsA, StartA, AnswerA, DownloadA}, "held"},
      {"a click's navigation turned into a download",
       {Click, GestureA, StartA, AnswerA, DownloadA}, "held"},
      {"a click's navigation redirected to a file",
       {Click, GestureA, StartA, RedirectB, AnswerB, DownloadB}, "held"},
      {"a click's navigation, however many keys move frames meanwhile",
       {Click, GestureA, StartA, KeysMoveFrames, AnswerA, DownloadA}, "held"},
      {"a click the page spent on its own download first",
       {Click, SpendClick, GestureA, StartA, AnswerA, DownloadA}, "navigation"},
      {"the app's load for a click", {Click, ClickLoadsA, StartA, CommitA}, "held"},
      {"the newest of the app's loads for one click",
       {Click, ClickLoadsA, StartA, ClickLoadsA, StartA, CommitA}, "held"},
      // One click's link led the app to a second load, which cut the first off: the engine tells
      // the first one's cancel before or after the second one's decision and start.
      {"the newer of one click's two loads, the older's cancel told before its decision",
       {Click, ClickLoadsA, DecideA, StartA, ClickLoadsB, CancelA, DecideB, StartB, AnswerB,
        DownloadB},
       "held"},
      {"the newer of one click's two loads, the older's cancel told before its start",
       {Click, ClickLoadsA, DecideA, StartA, ClickLoadsB, DecideB, CancelA, StartB, AnswerB,
        DownloadB},
       "held"},
      {"the newer of one click's two loads, the older's cancel told after its start",
       {Click, ClickLoadsA, DecideA, StartA, ClickLoadsB, DecideB, StartB, CancelA, AnswerB,
        DownloadB},
       "held"},
      {"the page's own start after a key cut a click's load off",
       {Click, ClickLoadsA, DecideA, StartA, Press, CancelA, StartB, AnswerB, DownloadB},
       "navigation"},
      {"the app's load for a click the page spent first",
       {Click, ClickLoadsA, SpendClick, StartA, CommitA}, "none"},
      {"the app's load for a page's own request", {PageLoadsA, StartA, CommitA}, "none"},
      {"the page's own navigation", {StartA, AnswerA, DownloadA}, "navigation"},
      {"the page's own load of the address the app asked for before its next",
       {AppLoadsA, AppLoadsB, StartA, CommitA}, "none"},
      {"the page's own load after the user's committed",
       {AppLoadsA, StartA, CommitA, StartA, AnswerA, DownloadA}, "navigation"},
      {"the page's own load after the user's failed", {AppLoadsA, StartA, FailA, StartA, CommitA},
       "none"},
      {"the page's own navigation redirected to the address the user's load waits for",
       {AppLoadsB, StartA, RedirectB, AnswerB, DownloadB}, "navigation"},
      {"the page's own navigation replacing a click's, redirected",
       {Click, GestureA, StartA, StartB, RedirectA, AnswerA, DownloadA}, "navigation"},
      {"the page's own load of an address a click's 204 went to",
       {Click, GestureA, StartA, NoContentA, StartA, AnswerA, DownloadA}, "navigation"},
      {"the page's own load of an address a click handed to the desktop",
       {Click, GestureA, StartA, RefuseA, StartA, AnswerA, DownloadA}, "navigation"},
      {"the page's own load of an address a click moved a frame to",
       {Click, GestureA, FrameAnswerA, StartA, AnswerA, DownloadA}, "navigation"},
      {"the page's own load of an address a click moved within the page to",
       {Click, GestureA, MovedA, StartA, AnswerA, DownloadA}, "navigation"},
      {"the page's own load after another start, of an address a click went to",
       {Click, GestureA, StartB, StartA, AnswerA, DownloadA}, "navigation"},
      {"the page's own load after a click's navigation failed",
       {Click, GestureA, StartA, FailA, StartA, AnswerA, DownloadA}, "navigation"},
      {"a frame's file while the click's navigation waits for its answer",
       {Click, GestureA, StartA, FrameAnswerB, DownloadB}, "navigation"},
      {"the click's file after a frame's",
       {Click, GestureA, StartA, FrameAnswerB, DownloadB, AnswerA, DownloadA}, "held"},
      {"a download of the address under way before the main frame's answer",
       {Click, GestureA, StartA, DownloadA}, "page"},
      {"the main frame's file once, then the page's own of that address",
       {Click, GestureA, StartA, AnswerA, DownloadA, DownloadA}, "page"},
      {"the user's file, its load stopped for the download", {AppLoadsA, StartA, AnswerA,
       InterruptA, DownloadA}, "held"},
      {"the page's own load of an address a click's frame load started at",
       {Click, GestureA, FrameStartsA, StartA, AnswerA, DownloadA}, "navigation"},
      {"the next page's own download of an address a frame of the last page answered",
       {AppLoadsA, StartA, FrameAnswerB, CommitA, DownloadB}, "page"},
      // A click's navigation binds only to a start that no other navigation to its address,
      // decided after it, may have made.
      {"a frame's navigation decided between a click's and its start",
       {Click, GestureA, DecideB, StartA, AnswerA, DownloadA}, "held"},
      {"the page's own navigation to where a click moved a frame within its page",
       {Click, GestureA, DecideA, StartA, AnswerA, DownloadA}, "navigation"},
      {"the click's file after a frame's own navigation to a file right after it",
       {Click, GestureA, StartA, DecideB, FrameAnswerB, DownloadB, AnswerA, DownloadA}, "held"},
      // A click on a file link that targets a frame: that frame's answer carries the click.
      {"a click's file link that targets a frame",
       {Click, GestureA, FrameStartsA, FrameAnswerA, DownloadA}, "held"},
      {"a click's file link that targets a frame, its answer coming first",
       {Click, GestureA, FrameAnswerA, DownloadA}, "held"},
      {"a click's file link that targets a frame, the click spent first",
       {Click, SpendClick, GestureA, FrameStartsA, FrameAnswerA, DownloadA}, "navigation"},
      {"a click's post that targets a frame", {Click, PostA, FrameStartsA, FrameAnswerA, DownloadA},
       "navigation"},
      {"a frame's file at another address than the click's",
       {Click, GestureA, FrameStartsA, FrameAnswerB, DownloadB}, "navigation"},
      {"a frame's own navigation to a file after a click's",
       {Click, GestureA, DecideB, FrameAnswerB, DownloadB}, "navigation"},
      {"a click's file link that targets a frame, redirected to the file",
       {Click, GestureA, FrameStartsA, FrameRedirectB, FrameAnswerB, DownloadB}, "held"},
      // A click's navigation ends with the frame's load it went into, and with another
      // navigation to its address.
      {"a frame's click stopped, then the page's own load of that address in the frame",
       {Click, GestureA, FrameStartsA, FrameEnds, DecideA, FrameStartsA, FrameAnswerA, DownloadA},
       "navigation"},
      {"a frame's click stopped, then another frame's answer at that address",
       {Click, GestureA, FrameStartsA, FrameEnds, FrameAnswerA, DownloadA}, "navigation"},
      {"a frame's click replaced by the page's own navigation to that address",
       {Click, GestureA, FrameStartsA, DecideA, FrameAnswerA, DownloadA}, "navigation"},
      {"a frame's click redirected, then another answer at its first address",
       {Click, GestureA, FrameStartsA, FrameRedirectB, FrameAnswerA, DownloadA}, "navigation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Timeline run;
    for (Step step : c.steps) run.step(step);
    EXPECT_EQ(run.last, c.last);
  }
}

// While a load the user or the app asked for, or a click's navigation of the main frame, is on
// its way, the page's own navigations would replace it: right after the page cut it off they are
// refused, logged once, and the load is asked for again, once per cut-off, however often.
// Only a load the user or the app asked for that has not started lets the page's navigation to
// its address pass ("a passes").
TEST(LoadCauses, WhatTheUserOrTheAppAskedForHoldsMainUntilItEnds) {
  using namespace causes_steps;
  using enum Step;
  using Again = LoadCauses::Again;
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool holds;
    std::optional<Again> again;  // what the next refusal asks for again (its uri, cause, times)
    bool a_passes = false;
    bool ends = false;  // the next refusal ends the hold
  };
  const LoadCauses::Cause user{.app = true, .asked = true};
  const Case cases[] = {
      {"nothing asked", {}, false, std::nullopt},
      {"the user's load, not decided yet", {AppLoadsA}, true, std::nullopt, true},
      {"the user's load, let go and not started", {AppLoadsA, DecideA}, true, std::nullopt, true},
      {"the user's load under way", {AppLoadsA, StartA}, true, std::nullopt},
      {"the user's load cut off", {AppLoadsA, StartA, CancelA}, true, Again{a, user, 1}},
      {"the user's load cut off again", {AppLoadsA, StartA, CancelA, Refuse, AskAgain, DecideA,
       StartA, CancelA}, true, Again{a, user, 2}},
      {"the user's load cut off a third time",
       {AppLoadsA, StartA, CancelA, Refuse, AskAgain, DecideA, StartA, CancelA, Refuse, AskAgain,
        DecideA, StartA, CancelA}, true, Again{a, user, 3}},
      {"a refusal's ask again after the user asked for another load",
       {AppLoadsA, StartA, CancelA, Refuse, AppLoadsB, AskAgain, DecideB}, true, std::nullopt},
      {"a refusal's ask again after the load started after all",
       {AppLoadsA, DecideA, Refuse, StartA, AskAgain}, true, std::nullopt},
      {"the user's load cut off, then a navigation let go", {AppLoadsA, StartA, CancelA, DecideB},
       false, std::nullopt},
      {"the user's load answered", {AppLoadsA, StartA, AnswerA}, true, std::nullopt},
      {"the user's load answered, stopped for its download", {AppLoadsA, StartA, AnswerA,
       InterruptA}, true, std::nullopt},
      {"the user's load committed", {AppLoadsA, StartA, CommitA}, false, std::nullopt},
      {"the user's load failed", {AppLoadsA, StartA, FailA}, false, std::nullopt},
      {"the user's load redirected where the app refused it",
       {AppLoadsA, StartA, InterruptB}, false, std::nullopt},
      {"the user's load redirected, then redirected where the app refused it",
       {AppLoadsA, StartA, RedirectA, InterruptB}, false, std::nullopt},
      {"the user's load stopped at its decision", {AppLoadsA, StopA}, false, std::nullopt},
      {"the user's load of an address within the page", {AppLoadsA, DecideA, MovedA}, false,
       std::nullopt},
      {"the user's load, the view showing its address before its decision", {AppLoadsA, MovedA},
       true, std::nullopt, true},
      {"the user's load answered 204", {AppLoadsA, StartA, NoContentA}, false, std::nullopt},
      {"the user's load answered 204, then another asked", {AppLoadsA, StartA, NoContentA,
       AppLoadsB}, true, std::nullopt},
      {"the user's load, then another asked", {AppLoadsA, AppLoadsB}, true, std::nullopt, true},
      {"the user's file saved", {AppLoadsA, StartA, AnswerA, DownloadA}, false, std::nullopt},
      {"a page's own request", {PageLoadsA}, false, std::nullopt},
      {"a page's own request under way", {PageLoadsA, StartA}, false, std::nullopt},
      {"a click's navigation let go, not started", {Click, GestureA}, false, std::nullopt},
      {"a click's navigation under way", {Click, GestureA, StartA}, true, std::nullopt},
      {"a click's navigation cut off", {Click, GestureA, StartA, CancelA}, true,
       Again{a, user, 1}},
      {"a click's navigation redirected where the app refused it",
       {Click, GestureA, StartA, InterruptB}, false, std::nullopt},
      {"a spent click's navigation cut off", {Click, SpendClick, GestureA, StartA, CancelA}, true,
       Again{a, {.asked = true}, 1}},
      {"a click's post cut off", {Click, PostA, StartA, CancelA}, true, std::nullopt, false, true},
      {"the page's own navigation replaced the user's let go before it started",
       {AppLoadsB, DecideB, StartA}, true, std::nullopt},
      // The engine takes up a load asked for while an older one is under way after that one
      // commits, and the new page's script may navigate before it does.
      {"the user's load asked while an older one commits late", {AppLoadsA, StartA, AppLoadsB,
       CommitA}, true, std::nullopt},
      {"the user's load asked while an older one commits late, then let go",
       {AppLoadsA, StartA, AppLoadsB, CommitA, DecideB}, true, std::nullopt},
      {"the user's load asked while an older one commits late, then started",
       {AppLoadsA, StartA, AppLoadsB, CommitA, StartB}, true, std::nullopt},
      {"the user's load asked while an older one commits late, then committed",
       {AppLoadsA, StartA, AppLoadsB, CommitA, StartB, CommitA}, false, std::nullopt},
      {"the user's load asked, another navigation started and committed",
       {AppLoadsB, StartA, CommitA}, false, std::nullopt},
      {"the user's load let go, another navigation committed",
       {AppLoadsA, StartA, AppLoadsB, DecideB, CommitA}, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Timeline run;
    for (Step step : c.steps) run.step(step);
    EXPECT_EQ(run.causes.holds_main(), c.holds);
    EXPECT_EQ(run.causes.asked_for(a), c.a_passes);
    if (!c.holds) continue;
    const auto refusal = run.causes.refused();
    EXPECT_EQ(refusal.log, !run.refused);
    EXPECT_EQ(refusal.again.has_value(), c.again.has_value());
    if (refusal.again && c.again) {
      EXPECT_EQ(refusal.again->uri, c.again->uri);
      EXPECT_EQ(refusal.again->cause, c.again->cause);
      EXPECT_EQ(refusal.again->times, c.again->times);
      EXPECT_TRUE(run.causes.wanted(*refusal.again));
    }
    EXPECT_EQ(run.causes.holds_main(), !c.ends);
    EXPECT_FALSE(run.causes.refused().log);
  }
}

// A load that held main and was cut off with no navigation asked about after it was stopped by
// the page; one that a start nobody asked for replaced was taken by the page. Either is asked for
// again (the app takes the page away first); a form's post, an answered load, the user's or the
// app's newer load and the user's click are not the page's doing.
TEST(LoadCauses, WhatThePageCutOffIsAskedForAgain) {
  using namespace causes_steps;
  using enum Step;
  using Again = LoadCauses::Again;
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::optional<Again> stopped;
    std::optional<Again> lost;
  };
  const LoadCauses::Cause user{.app = true, .asked = true};
  const Case cases[] = {
      {"the user's load stopped", {AppLoadsA, StartA, CancelA}, Again{a, user, 1}, std::nullopt},
      {"the user's load let go, stopped before its start was told", {AppLoadsA, DecideA, CancelA},
       Again{a, user, 1}, std::nullopt},
      {"the user's load not let go yet, a cancel of its address", {AppLoadsA, CancelA},
       std::nullopt, std::nullopt},
      {"the user's load cut off by a navigation decided after", {AppLoadsA, StartA, CancelA,
       DecideB}, std::nullopt, std::nullopt},
      {"a click's navigation stopped", {Click, GestureA, StartA, CancelA}, Again{a, user, 1},
       std::nullopt},
      {"a click's post stopped", {Click, PostA, StartA, CancelA}, std::nullopt, std::nullopt},
      {"the user's load replaced by a start", {AppLoadsA, StartA, StartB}, std::nullopt,
       Again{a, user, 1}},
      {"the user's load let go, dropped by a start", {AppLoadsA, DecideA, StartB}, std::nullopt,
       Again{a, user, 1}},
      {"the user's load asked again, replaced again", {AppLoadsA, StartA, CancelA, Refuse,
       AskAgain, DecideA, StartA, StartB}, std::nullopt, Again{a, user, 2}},
      {"the user's load not decided yet, a start before it", {AppLoadsA, StartB}, std::nullopt,
       std::nullopt},
      {"the user's load answered, then a start", {AppLoadsA, StartA, AnswerA, StartB},
       std::nullopt, std::nullopt},
      {"the user's load replaced by the app's newer one", {AppLoadsA, StartA, AppLoadsB, StartB},
       std::nullopt, std::nullopt},
      {"the user's load replaced by the user's click", {AppLoadsA, StartA, Click, GestureB, StartB},
       std::nullopt, std::nullopt},
      {"the page's own navigation replaced", {StartA, StartB}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Timeline run;
    for (Step step : c.steps) run.step(step);
    const auto stopped = run.causes.stopped();
    const auto lost = run.causes.take_lost();
    for (const auto& [got, want] : {std::pair{stopped, c.stopped}, std::pair{lost, c.lost}}) {
      EXPECT_EQ(got.has_value(), want.has_value());
      if (!got || !want) continue;
      EXPECT_EQ(got->uri, want->uri);
      EXPECT_EQ(got->cause, want->cause);
      EXPECT_EQ(got->times, want->times);
      EXPECT_TRUE(run.causes.wanted(*got));
    }
    EXPECT_FALSE(run.causes.take_lost());
  }
  // A load let go whose start never comes was dropped without a word (a stop between the two);
  // one that started, or that a newer load replaced, was not.
  for (const bool starts : {false, true}) {
    Timeline run;
    run.step(AppLoadsA);
    EXPECT_FALSE(run.causes.awaiting_start());
    run.step(DecideA);
    const auto turn = run.causes.awaiting_start();
    ASSERT_TRUE(turn);
    if (starts) run.step(StartA);
    const auto again = run.causes.unstarted(*turn);
    ASSERT_EQ(again.has_value(), !starts);
    if (again) {
      EXPECT_EQ(again->uri, a);
    }
    run.step(AppLoadsB);
    EXPECT_FALSE(run.causes.unstarted(*turn));
  }
}

// A load cut off is the page's doing only when nothing of the user's or the app's can have done
// it; then it is asked for again once, however many ways the cut-off is told. The engine tells a
// newer request's decision and the older load's cancel in either order; a leave prompt's answer
// is told by what follows it (a start: Leave; a decision: Stay). "again" is what the app asks for
// again after the steps, by whichever way the platform judges them (a refusal right after a
// cut-off, a stop, a start nobody asked for, the watch on a load let go).
TEST(LoadCauses, ACutOffIsThePagesOnlyWhenNothingOfTheUsersCouldHaveDoneIt) {
  using namespace causes_steps;
  using enum Step;
  using Again = LoadCauses::Again;
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::optional<Again> again;
    bool holds = false;  // main is still held afterwards
  };
  const LoadCauses::Cause user{.app = true, .asked = true};
  const Case cases[] = {
      {"the page stops the user's load", {AppLoadsA, DecideA, StartA, CancelA}, Again{a, user, 1},
       true},
      {"the page stops a click's load", {Click, GestureA, StartA, CancelA}, Again{a, user, 1}, true},
      // The engine interrupts a load whose page to show another navigation or a stop cut off
      // while it checked the answer, as it does a load whose file turns into a download.
      {"the page cuts the user's load off after its answer, before its page shows",
       {AppLoadsA, DecideA, StartA, ShowA, InterruptA}, Again{a, user, 1}, true},
      {"the user's file turns into a download",
       {AppLoadsA, DecideA, StartA, AnswerA, InterruptA, DownloadA}, std::nullopt},
      {"the page stops the user's load after the user's click on nothing",
       {Click, AppLoadsA, DecideA, StartA, CancelA}, Again{a, user, 1}, true},
      {"the user cancels the password prompt of the user's load",
       {AppLoadsA, DecideA, StartA, PromptCancelled, CancelA}, std::nullopt},
      {"the user cancels the password prompt of a click's load",
       {Click, GestureA, StartA, PromptCancelled, CancelA}, std::nullopt},
      {"the user cancels the password prompt of the load asked for again",
       {AppLoadsA, DecideA, StartA, CancelA, Refuse, AskAgain, DecideA, StartA, PromptCancelled,
        CancelA},
       std::nullopt},
      {"the user stays: the leave prompt is answered and its load never starts",
       {AppLoadsA, DecideA, LeavePrompt}, std::nullopt, true},
      {"the user stays, then the page moves on by itself",
       {AppLoadsA, DecideA, LeavePrompt, DecideB, StartB}, std::nullopt},
      {"the user leaves: the load starts", {AppLoadsA, DecideA, LeavePrompt, StartA},
       std::nullopt, true},
      {"the page dropped the user's load, and its own navigation's leave prompt is answered Leave",
       {AppLoadsA, DecideA, LeavePrompt, StartB}, Again{a, user, 1}, true},
      {"a newer menu item, decided after the older load's cancel",
       {AppLoadsA, DecideA, StartA, AppLoadsB, CancelA, DecideB, StartB}, std::nullopt, true},
      {"a newer menu item, decided before the older load's cancel",
       {AppLoadsA, DecideA, StartA, AppLoadsB, DecideB, CancelA, StartB}, std::nullopt, true},
      {"a newer menu item, started before the older load's cancel",
       {AppLoadsA, DecideA, StartA, AppLoadsB, DecideB, StartB, CancelA}, std::nullopt, true},
      {"a click after a menu item, decided after the older load's cancel",
       {AppLoadsA, DecideA, StartA, Click, CancelA, GestureB, StartB}, std::nullopt, true},
      {"a click after a menu item, decided before the older load's cancel",
       {AppLoadsA, DecideA, StartA, Click, GestureB, CancelA, StartB}, std::nullopt, true},
      {"a second click whose handler navigates, decided after the older click's cancel",
       {Click, GestureA, StartA, Click, CancelA, GestureB, StartB}, std::nullopt, true},
      {"a second click whose handler navigates, decided before the older click's cancel",
       {Click, GestureA, StartA, Click, GestureB, CancelA, StartB}, std::nullopt, true},
      {"a key pressed between the user's load's cancel and its judgement",
       {AppLoadsA, DecideA, StartA, CancelA, Press}, std::nullopt},
      {"a menu item picked between the user's load's cancel and its judgement",
       {AppLoadsA, DecideA, StartA, CancelA, AppLoadsB}, std::nullopt, true},
      {"the user's load let go, dropped by the page's start",
       {AppLoadsA, DecideA, StartB}, Again{a, user, 1}, true},
      {"the user's load let go, then a click's start",
       {AppLoadsA, DecideA, Click, GestureB, StartB}, std::nullopt, true},
      {"the user's load replaced by the page's start",
       {AppLoadsA, DecideA, StartA, StartB}, Again{a, user, 1}},
      {"the user's load replaced by a start after the user's key",
       {AppLoadsA, DecideA, StartA, Press, StartB}, std::nullopt},
      // The page's own start may drop a click's app link that was let go and had not started. Any
      // other click's navigation that no start took up may have been a frame's or a move within
      // a page: the page's start is no sign that it dropped it.
      {"a click's app link let go, dropped by the page's start", {Click, GestureLink, StartB},
       Again{link, user, 1}},
      {"a click's app link let go, then a key, then the page's start",
       {Click, GestureLink, Press, StartB}, std::nullopt},
      {"a click's navigation let go that no start took up, then the page's start",
       {Click, GestureA, StartB}, std::nullopt},
      {"a click's post let go, dropped by the page's start", {Click, PostA, StartB}, std::nullopt},
      {"a click's navigation that a frame's load took up, then the page's start",
       {Click, GestureA, FrameStartsA, StartB}, std::nullopt},
      {"a click's link to a download, then the page's start", {Click, GestureA, DownloadA, StartB},
       std::nullopt},
      // The page's own navigation decided before the user's load's cancel is told: the platform's
      // judgement of the stop may run before or after the page's start.
      {"the page's navigation decided before the user's load's cancel, judged before its start",
       {AppLoadsA, DecideA, StartA, DecideB, CancelA, Judge, StartB}, Again{a, user, 1}},
      {"the page's navigation decided before the user's load's cancel, judged after its start",
       {AppLoadsA, DecideA, StartA, DecideB, CancelA, StartB, Judge}, Again{a, user, 1}},
      {"the page's navigation decided before a click's load's cancel, judged before its start",
       {Click, GestureA, StartA, DecideB, CancelA, Judge, StartB}, Again{a, user, 1}},
      {"the page's navigation decided before the cancel of the user's load let go, judged first",
       {AppLoadsA, DecideA, DecideB, CancelA, Judge, StartB}, Again{a, user, 1}, true},
      {"the page's navigation decided before the cancel of the user's load let go, judged last",
       {AppLoadsA, DecideA, DecideB, CancelA, StartB, Judge}, Again{a, user, 1}, true},
      {"a key pressed between the judgement and the page's start",
       {AppLoadsA, DecideA, StartA, DecideB, CancelA, Judge, Press, StartB}, std::nullopt},
      // A file let go must begin its download: the engine drops it when the page begins a
      // download of its own first, and when the page stops it from its answer on, and tells
      // nothing of either. A page to show and a form's post are not asked for again by it.
      {"the page's own download began before the user's file's",
       {AppLoadsA, DecideA, StartA, AnswerA, InterruptA, DownloadB}, Again{a, user, 1, 0, true},
       true},
      {"the page's own download began before a click's file's",
       {Click, GestureA, StartA, AnswerA, InterruptA, DownloadB}, Again{a, user, 1, 0, true}, true},
      {"the page's own download began before the user's file's, which begins after it",
       {AppLoadsA, DecideA, StartA, AnswerA, InterruptA, DownloadB, DownloadA}, std::nullopt},
      {"the page's own download began before the user's file's, then the user's key",
       {AppLoadsA, DecideA, StartA, AnswerA, InterruptA, DownloadB, Press}, std::nullopt, true},
      {"the page's own download began before the file of its own navigation",
       {StartA, AnswerA, InterruptA, DownloadB}, std::nullopt},
      {"the user's file, whose download never begins", {AppLoadsA, DecideA, StartA, AnswerA,
       InterruptA}, Again{a, user, 1, 0, true}, true},
      {"a click's file, whose download never begins", {Click, GestureA, StartA, AnswerA,
       InterruptA}, Again{a, user, 1, 0, true}, true},
      {"a click's file, the click spent, whose download never begins",
       {Click, SpendClick, GestureA, StartA, AnswerA, InterruptA}, std::nullopt, true},
      {"the user's page to show, then the page's own download",
       {AppLoadsA, DecideA, StartA, ShowA, DownloadB}, std::nullopt, true},
      {"a click's post answered with a file, then the page's own download",
       {Click, PostA, StartA, AnswerA, InterruptA, DownloadB}, std::nullopt, true},
      {"a click's post answered with a page, then the page's own download",
       {Click, PostA, StartA, ShowA, DownloadB}, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Timeline run;
    for (Step step : c.steps) run.step(step);
    // Each way the platform judges a cut-off, in the order it may come; the first gives it. A
    // judgement among the steps may have given one that a later event made unwanted: the
    // platform asks for an ask again only while it is wanted.
    std::vector<Again> agains = run.judged;
    if (auto lost = run.causes.take_lost()) agains.push_back(*lost);
    if (run.causes.cut_off()) {
      if (auto again = run.causes.refused().again) agains.push_back(*again);
    }
    if (auto again = run.causes.stopped()) agains.push_back(*again);
    if (auto turn = run.causes.awaiting_start()) {
      if (auto again = run.causes.unstarted(*turn)) agains.push_back(*again);
    }
    const std::size_t given = agains.size();
    std::erase_if(agains, [&](const Again& again) { return !run.causes.wanted(again); });
    EXPECT_LE(given - agains.size(), run.judged.size());
    EXPECT_EQ(agains.size(), c.again ? 1u : 0u);
    if (c.again && agains.size() == 1) {
      EXPECT_EQ(agains[0].uri, c.again->uri);
      EXPECT_EQ(agains[0].cause, c.again->cause);
      EXPECT_EQ(agains[0].times, c.again->times);
      EXPECT_EQ(agains[0].download_dropped, c.again->download_dropped);
      EXPECT_TRUE(run.causes.wanted(agains[0]));
    }
    EXPECT_EQ(run.causes.holds_main(), c.holds);
  }
}

// Who asked for a load decides whether the page's own navigations may replace it and what its
// page may download by itself: each request of the user's of the app and the app's own hold main
// and give the free download; a click in the page holds main and gives its one download while it
// has it; a spent or expired click (asked without its gesture) gives none; a page's request
// neither holds nor gives, and so does a request made without saying who.
TEST(WhoAsked, ARequestGivesWhatItsAskerMay) {
  using namespace causes_steps;
  struct Case {
    const char* name;
    std::optional<shell::MainAsk> ask;  // none: asked with the live click's gesture
    bool spend_first = false;           // the page spends the click before the load starts
    bool holds;
    bool free;
  };
  const Case cases[] = {
      {"a menu item, a key, a link handed over", shell::main_ask::User{}, false, true, true},
      {"the app's own", shell::main_ask::App{}, false, true, true},
      {"a click in the page", std::nullopt, false, true, true},
      {"a click in the page that its own download spent first", std::nullopt, true, true, false},
      {"a click spent or past its second", shell::page_request_ask(true, std::nullopt), false, true,
       false},
      {"a page's request", shell::page_request_ask(false, std::nullopt), false, false, false},
      {"asked without saying who", shell::MainAsk{}, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Timeline run;
    run.gate.page_loaded(false);  // the page spent its own free download
    run.step(Step::Click);
    const auto live = run.gate.live_gesture(run.now);
    ASSERT_TRUE(live);
    const shell::MainAsk ask = c.ask.value_or(shell::page_request_ask(true, live));
    run.causes.app_loads({a}, platform::load_cause(ask));
    if (c.spend_first) run.step(Step::SpendClick);
    EXPECT_EQ(run.causes.holds_main(), c.holds);
    run.now += 70s;
    run.step(Step::StartA);
    run.step(Step::CommitA);
    EXPECT_EQ(run.last, c.free ? "held" : "none");
  }
}

TEST(DiskSpace, ADownloadMustLeaveTheSmallerOfAGibibyteAndFivePercent) {
  constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
  const SpaceRule rule;
  EXPECT_EQ(space_to_keep(rule, 100 * GiB), GiB);
  EXPECT_EQ(space_to_keep(rule, 10 * GiB), GiB / 2);
  EXPECT_EQ(space_to_keep(rule, 0), 0u);
  struct Case {
    DiskSpace space;
    std::uint64_t to_come;
    bool too_little;
  };
  const Case cases[] = {
      {{3 * GiB, 100 * GiB}, 2 * GiB, false},
      {{3 * GiB, 100 * GiB}, 2 * GiB + 1, true},
      {{GiB, 10 * GiB}, GiB / 2, false},
      {{GiB, 10 * GiB}, GiB / 2 + 1, true},
      {{GiB, 100 * GiB}, 0, false},
      {{GiB - 1, 100 * GiB}, 0, true},
      {{GiB, 100 * GiB}, 5 * GiB, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(leaves_too_little(c.space, c.to_come, rule), c.too_little)
        << c.space.free << " free of " << c.space.total << ", " << c.to_come << " to come";
  }
}

TEST(DiskSpace, TheFiguresOfARealFolderAreReadAndAMissingOneIsAnError) {
  testing::TempDir dir;
  auto space = read_disk_space(dir.path());
  ASSERT_TRUE(space) << space.error();
  EXPECT_GT(space->total, 0u);
  EXPECT_LE(space->free, space->total);
  EXPECT_FALSE(read_disk_space(dir / "missing"));
}

}  // namespace
}  // namespace tessellon::desktop
