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
  gate.page_loaded({.app = true});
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

TEST(DownloadGate, OnlyALoadTheAppOrAnUnusedGestureStartedGivesAFreeDownload) {
  using Cause = DownloadGate::LoadCause;
  const auto t = DownloadGate::Clock::time_point{} + 1h;
  struct Case {
    const char* name;
    bool gesture = false;           // a gesture comes before the load
    bool download_first = false;    // and the page spends it on a download before the commit
    bool gesture_is_the_load = true;  // the load carries that gesture
    bool app = false;
    int after = 0;  // downloads the new page gets
  };
  const Case cases[] = {
      {.name = "the page's own reload, replace, refresh or history move"},
      {.name = "the app's load", .app = true, .after = 1},
      {.name = "a link the user clicked", .gesture = true, .after = 1},
      {.name = "a click that already gave its download", .gesture = true, .download_first = true},
      {.name = "a gesture the load does not carry", .gesture = true, .gesture_is_the_load = false,
       .after = 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadGate gate;
    gate.page_loaded({.app = true});  // the last page's free download stays unused
    Cause cause{.app = c.app};
    if (c.gesture) {
      gate.gesture_started(t);
      const auto live = gate.live_gesture(t);
      ASSERT_TRUE(live);
      if (c.gesture_is_the_load) cause.gesture = live;
      if (c.download_first) {
        EXPECT_TRUE(gate.admit(t).allowed);
      }
    }
    gate.page_loaded(cause);
    int after = 0;
    for (int i = 1; i <= 3; ++i) after += gate.admit(t + i * 1ms).allowed ? 1 : 0;
    EXPECT_EQ(after, c.after);
  }
}

// A navigation that turns into a download brings its load's cause, however long the server
// took; one gesture still gives one download.
TEST(DownloadGate, ANavigationsDownloadIsItsCausesForAsLongAsThatGestureIsUnspent) {
  using Cause = DownloadGate::LoadCause;
  const auto t = DownloadGate::Clock::time_point{} + 1h;
  DownloadGate gate;
  gate.page_loaded({});
  gate.gesture_started(t);
  const auto clicked = gate.live_gesture(t);
  ASSERT_TRUE(clicked);
  // The user clicks on other things while the server works.
  for (int i = 1; i <= 3; ++i) gate.gesture_started(t + i * 500ms);
  EXPECT_EQ(gate.admit_navigation({.gesture = clicked}, t + 3s), (Verdict{true, false}));
  EXPECT_EQ(gate.admit_navigation({.gesture = clicked}, t + 3s), (Verdict{false, true}));
  EXPECT_EQ(gate.admit_navigation({.app = true}, t + 4s), (Verdict{true, false}));
  // A gesture spent on a download in its own handler gives its navigation none.
  gate.gesture_started(t + 10s);
  const auto spent = gate.live_gesture(t + 10s);
  EXPECT_TRUE(gate.admit(t + 10s).allowed);
  EXPECT_FALSE(gate.admit_navigation(Cause{.gesture = spent}, t + 13s).allowed);
}

// The main frame's navigation alone carries a cause, from its start (the view's own load event)
// to its commit or download, however long that takes; a frame's navigations, which the view's
// load events never report, and its downloads take none.
TEST(LoadCauses, ACauseBelongsToTheMainFramesNavigationItWasGivenForAndNoOther) {
  using Cause = LoadCauses::Cause;
  const std::string a = "http://127.0.0.1:8/o/a";
  const std::string b = "http://127.0.0.1:8/o/b";
  enum class Step {
    AppLoadsA,     // the app loads a for the user or itself
    AppLoadsB,
    PageLoadsA,    // the app loads a for a page's request that no gesture started
    ClickLoadsA,   // the app loads a for a page's link that gesture 7 started
    GestureA,      // the engine lets a navigation to a go on gesture 7 (any frame's)
    GestureB,
    StartedA,      // the main frame starts loading a (the engine says where only at its answer)
    StartedB,
    RedirectB,     // the main frame's navigation is redirected to b
    AnsweredA,     // the main frame's answer for a came
    AnsweredB,
    FailedA,
    CommitA,
    CommitB,
    DownloadA,
    DownloadB,
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    Cause commit_or_download;  // what the last step (a commit or a download) gets
  };
  using enum Step;
  const Case cases[] = {
      {"the app's load", {AppLoadsA, StartedA, CommitA}, {.app = true}},
      {"the app's load turned into a download", {AppLoadsA, StartedA, AnsweredA, DownloadA},
       {.app = true}},
      {"a gesture's load turned into a download", {GestureA, StartedA, AnsweredA, DownloadA},
       {.gesture = 7}},
      {"a gesture's load redirected", {GestureA, StartedA, RedirectB, AnsweredB, DownloadB},
       {.gesture = 7}},
      {"the page's own load answering elsewhere, not redirected",
       {GestureA, StartedA, AnsweredB, DownloadB}, {}},
      {"the app's load, answered", {AppLoadsA, StartedA, AnsweredA, CommitA}, {.app = true}},
      {"a redirected navigation replaced by the page's own",
       {GestureA, StartedA, RedirectB, StartedB, AnsweredB, DownloadB}, {}},
      {"a frame's gesture navigation answered as the frame's is not the main frame's",
       {GestureB, StartedA, AnsweredA, CommitA}, {}},
      {"the app's load redirected", {AppLoadsA, StartedA, RedirectB, CommitB}, {.app = true}},
      {"the page's own load of the address the app asked for next",
       {AppLoadsA, AppLoadsB, StartedA, CommitA}, {}},
      {"the page's own load of the same address, after the app's",
       {AppLoadsA, StartedA, AnsweredA, StartedA, AnsweredA, CommitA}, {}},
      {"the page's own load after the app's was stopped",
       {AppLoadsA, StartedA, FailedA, StartedA, CommitA}, {}},
      {"another page committed in between", {AppLoadsA, StartedA, CommitB, StartedA, CommitA}, {}},
      {"the page's own load started before the app's", {AppLoadsA, StartedB, StartedA, CommitA},
       {.app = true}},
      {"a download of another address", {AppLoadsA, StartedA, AnsweredA, DownloadB}, {}},
      {"the page's own load, after its download",
       {GestureA, StartedA, AnsweredA, DownloadA, StartedA, CommitA}, {}},
      {"the app's load a page asked for by itself", {PageLoadsA, StartedA, CommitA}, {}},
      {"the app's load a page's link asked for on a gesture", {ClickLoadsA, StartedA, CommitA},
       {.gesture = 7}},
      {"a frame's navigation on the gesture, and its download", {GestureB, StartedA, DownloadB},
       {}},
      {"the main frame's navigation replaced by the page's own",
       {GestureA, StartedA, StartedB, AnsweredB, DownloadB}, {}},
      {"a frame's file while the gesture's load waits for its answer",
       {GestureA, StartedA, DownloadB, DownloadB, AnsweredA, DownloadA}, {.gesture = 7}},
      {"a frame's download of the address under way, before the main frame's answer",
       {GestureA, StartedA, DownloadA}, {}},
      {"the main frame's download after a frame's of the same address",
       {GestureA, StartedA, DownloadA, AnsweredA, DownloadA}, {.gesture = 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadCauses causes;
    std::optional<Cause> got;
    for (Step step : c.steps) {
      switch (step) {
        case AppLoadsA: causes.app_loads({a}, {.app = true}); break;
        case AppLoadsB: causes.app_loads({"", b}, {.app = true}); break;
        case PageLoadsA: causes.app_loads({a}, {}); break;
        case ClickLoadsA: causes.app_loads({a}, {.gesture = 7}); break;
        case GestureA: causes.gesture_navigation(a, 7); break;
        case GestureB: causes.gesture_navigation(b, 7); break;
        case StartedA:
        case StartedB: causes.started(); break;
        case RedirectB: causes.redirected(); break;
        case AnsweredA: causes.answered(a); break;
        case AnsweredB: causes.answered(b); break;
        case FailedA: causes.failed(a); break;
        case CommitA: got = causes.committed(a); break;
        case CommitB: got = causes.committed(b); break;
        case DownloadA: got = causes.download(a).value_or(Cause{}); break;
        case DownloadB: got = causes.download(b).value_or(Cause{}); break;
      }
    }
    EXPECT_EQ(got, c.commit_or_download);
  }
}

// Who asked for a load decides what the page it brings may download by itself, whenever the
// load comes and however long its server takes: the user's click gets its file even when the
// server answers after 70 s while a frame keeps trying for files; a load the app makes for a
// page's unclicked link gets no free download, even 15 s after the link; a menu item's load
// gets its own, even 2 s after such a link.
TEST(LoadCauses, WhoAskedForTheLoadDecidesItsDownloadWhateverTheTime) {
  using Clock = DownloadGate::Clock;
  const auto t = Clock::time_point{} + 1h;
  const std::string page = "http://127.0.0.1:8/o/a";
  const std::string file = "http://127.0.0.1:8/slow/file.bin";
  struct Case {
    const char* name;
    std::optional<shell::MainAsk> app_load;  // the app's load, for whoever asked; else a click
    Clock::duration after;                   // when the load comes, after the page's request
    Clock::duration answer;                  // when the server answers with the file
    bool frame_tries = false;                // a frame tries for a file every 80 ms meanwhile
    bool arrives = false;
  };
  const Case cases[] = {
      {"a click's download, answered after 70 s", std::nullopt, 0s, 70s, false, true},
      {"a click's download, answered after 3 s, a frame trying meanwhile", std::nullopt, 0s, 3s,
       true, true},
      {"the app's load for a page's unclicked link, 15 s after it", shell::main_ask::Page{}, 15s,
       1s, false, false},
      {"a menu item's load, 2 s after a page's unclicked link", shell::main_ask::User{}, 2s, 1s,
       false, true},
      {"the app's own load, 70 s for its answer", shell::main_ask::App{}, 0s, 70s, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadGate gate;
    LoadCauses causes;
    gate.page_loaded({});  // the page spent its own free download
    auto now = t + c.after;
    if (c.app_load) {
      causes.app_loads({file}, platform::load_cause(*c.app_load));
    } else {
      gate.gesture_started(now);
      const auto live = gate.live_gesture(now);
      ASSERT_TRUE(live);
      causes.gesture_navigation(file, *live);
    }
    for (const std::uint64_t gesture : causes.started()) gate.claim(gesture);
    int frame_files = 0;
    for (auto at = now + 80ms; c.frame_tries && at < now + c.answer; at += 80ms) {
      frame_files += causes.download(page + "?frame").has_value() || gate.admit(at).allowed;
    }
    EXPECT_EQ(frame_files, 0);
    now += c.answer;
    causes.answered(file);
    const auto cause = causes.download(file);
    const bool arrived =
        cause ? gate.admit_navigation(*cause, now).allowed : gate.admit(now).allowed;
    EXPECT_EQ(arrived, c.arrives);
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
