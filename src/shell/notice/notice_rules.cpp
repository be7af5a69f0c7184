/*
 * Pure functions decide whether an incoming notice replaces the current one, turn a notice into
 * one line of text, and work out the size and place of its window. The predicates sort a notice by
 * its stage and progress flag; decide_show and estimate_notice_height build on them. Nothing is
 * kept between calls: even the set of texts already notified belongs to the caller.
 */
#include "shell/notice/notice_rules.hpp"

#include <algorithm>
#include <cmath>

namespace tessellon::shell {

Notice new_notice(std::string title, std::optional<NoticeLink> link) {
  Notice notice;
  notice.title = std::move(title);
  notice.link = std::move(link);
  return notice;
}

bool is_plain_note(const Notice& notice) {
  return !notice.stage && !notice.has_progress;
}

bool is_guarded_update_notice(const Notice& notice) {
  if (!notice.stage) return notice.has_progress;
  switch (*notice.stage) {
    case NoticeStage::Available:
    case NoticeStage::Ready:
    case NoticeStage::Failed:
      return true;
    case NoticeStage::AgentsRunning:
    case NoticeStage::FinishUpdating:
      return false;
  }
  return false;
}

bool is_agents_notice(const Notice& notice) {
  return notice.stage == NoticeStage::AgentsRunning || notice.stage == NoticeStage::FinishUpdating;
}

std::string notice_text(const Notice& notice) {
  if (!notice.body) return notice.title;
  const char last = notice.title.empty() ? '\0' : notice.title.back();
  const bool ends_sentence = last == '.' || last == '!' || last == '?';
  return notice.title + (ends_sentence ? " " : ". ") + *notice.body;
}

double wrapped_line_count(std::string_view text, std::size_t width) {
  // Count code points: every byte that is not a UTF-8 continuation byte starts one.
  std::size_t chars = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++chars;
  }
  // Division rounded up: 73 characters at width 36 give (73 + 35) / 36 = 3 lines. Width 0 would
  // divide by zero, so it counts one line per character.
  const std::size_t lines = width == 0 ? chars : (chars + width - 1) / width;
  return static_cast<double>(std::max<std::size_t>(lines, 1));
}

double estimate_notice_height(const Notice& notice) {
  double h = wrapped_line_count(notice.title, 36) * 20 + 34;
  if (notice.body) h += wrapped_line_count(*notice.body, 38) * 19 + 4;
  const bool agents_stage = is_agents_notice(notice);
  // The link of an agents notice adds height only when the notice also carries an update. A link
  // and a progress bar together still add 42 once.
  if ((notice.link && (!agents_stage || notice.update)) || notice.has_progress) h += 42;
  if (notice.update) h += 66;
  return std::clamp(h, kNoticeMinHeight, kNoticeMaxHeight);
}

std::optional<double> fitted_notice_height(double measured) {
  if (!std::isfinite(measured) || measured <= 0) return std::nullopt;
  return std::clamp(std::ceil(measured), kNoticeMinHeight, kNoticeMaxHeight);
}

namespace {
// The larger of the two; a value that is not a number gives way to the other.
double larger(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}
}  // namespace

// If `main` is at x = 100 and 300 wide, right alignment gives 100 + 300 - 400 - 16 = -16, so
// `larger` picks 100.
WindowRect notice_rect(const WindowRect& main, double height) {
  return WindowRect{
      .x = larger(main.x + main.width - kNoticeWidth - kNoticeMargin, main.x),
      .y = larger(main.y + main.height - height - kNoticeMargin, main.y),
      .width = kNoticeWidth,
      .height = height,
  };
}

NoticeShowDecision decide_show(const std::optional<Notice>& current, const Notice& incoming) {
  // Only a plain note gives way here; an incoming notice with a stage or progress replaces even a
  // guarded one.
  if (current && is_plain_note(incoming) && is_guarded_update_notice(*current)) return {};
  return {.show = true, .log_it = !current || current->title != incoming.title};
}

bool claim_desktop_notification(std::set<std::string>& notified, const std::string& text,
                                bool app_in_front) {
  // Tested before the insert, so a text that comes while the app is in front is not recorded and
  // can still go out later.
  if (app_in_front) return false;
  return notified.insert(text).second;
}

}  // namespace tessellon::shell
