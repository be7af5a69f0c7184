/*
 * Feeds timed inputs to a fresh PageInput per case, oldest first, then asks once whether a click
 * in the page stands behind a request at a given moment. Both noted and click_in_page take the
 * time as an argument, so no case waits on a real clock.
 */
#include "desktop/page_input.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace tessellon::desktop {
namespace {

using namespace std::chrono_literals;

TEST(PageInput, AClickCountsOnlyWhenItWasInThePageAndNoOtherSitesFrameHadInputJustBefore) {
  using Clock = PageInput::Clock;
  const auto t = Clock::time_point{} + 1h;
  struct Case {
    const char* name;
    std::vector<std::pair<InputPlace, Clock::duration>> inputs;
    Clock::duration asked;
    bool counts;
  };
  // The latest input must be the page's own and recent: 300 ms old counts, 1100 ms does not.
  // Another site's frame 250 ms before the page's input spoils it; 1100 ms before, it no longer
  // does.
  const Case cases[] = {
      {"no input", {}, 0ms, false},
      {"a click in the page", {{InputPlace::Page, 0ms}}, 300ms, true},
      {"a click in the page long ago", {{InputPlace::Page, 0ms}}, 1100ms, false},
      {"a click in a frame of the page's origin", {{InputPlace::OwnFrame, 0ms}}, 300ms, false},
      {"a click in another site's frame", {{InputPlace::OtherFrame, 0ms}}, 300ms, false},
      {"another site's frame, then the page 0.25 s later",
       {{InputPlace::OtherFrame, 0ms}, {InputPlace::Page, 250ms}},
       300ms,
       false},
      {"another site's frame, then the page more than a second later",
       {{InputPlace::OtherFrame, 0ms}, {InputPlace::Page, 1100ms}},
       1200ms,
       true},
      {"the page, then a frame of its own origin",
       {{InputPlace::Page, 0ms}, {InputPlace::OwnFrame, 100ms}},
       200ms,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageInput input;
    for (const auto& [place, at] : c.inputs) input.noted(place, t + at);
    EXPECT_EQ(input.click_in_page(t + c.asked), c.counts);
  }
}

}  // namespace
}  // namespace tessellon::desktop
