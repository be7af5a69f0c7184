/*
 * Counts recent process ends and gives up at the third, until asked() starts afresh.
 */
#include "desktop/web_process_ends.hpp"

#include <algorithm>

namespace tessellon::desktop {

WebProcessEnds::Answer WebProcessEnds::ended(Clock::time_point now) {
  if (given_up_) return Answer::GivenUp;
  // An end exactly a minute old is dropped: ends at 0, 30 and 60 s still load again.
  std::erase_if(ends_, [now](Clock::time_point end) { return now - end >= kWithin; });
  ends_.push_back(now);
  if (ends_.size() < kEnds) return Answer::LoadAgain;
  ends_.clear();
  given_up_ = true;
  return Answer::GiveUp;
}

void WebProcessEnds::asked() {
  ends_.clear();
  given_up_ = false;
}

}  // namespace tessellon::desktop
