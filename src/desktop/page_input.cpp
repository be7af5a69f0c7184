/*
 * Remembers the latest input and judges from it whether a recent click was the page's.
 */
#include "desktop/page_input.hpp"

namespace tessellon::desktop {

void PageInput::noted(InputPlace place, Clock::time_point now) {
  last_ = now;
  last_in_page_ = place == InputPlace::Page;
  // Kept apart from last_, so a later input in the page does not erase it.
  if (place == InputPlace::OtherFrame) other_frame_ = now;
}

bool PageInput::click_in_page(Clock::time_point now) const {
  if (!last_ || !last_in_page_ || now < *last_ || now - *last_ > kClickLasts) return false;
  return !other_frame_ || now - *other_frame_ > kClickLasts;
}

}  // namespace tessellon::desktop
