#pragma once
// The notice window's pure rules: which notice wins, its one-line text, its height and where the
// window sits beside `main`. No lock, window or clock here.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "shell/core/notice_types.hpp"

namespace tessellon::shell {

inline constexpr double kNoticeWidth = 400;
inline constexpr double kNoticeMargin = 16;  // from `main`'s right and bottom edges
inline constexpr double kNoticeMinHeight = 44;
inline constexpr double kNoticeMaxHeight = 480;

// A rectangle in logical pixels.
struct WindowRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const WindowRect&, const WindowRect&) = default;
};

// A title-only notice: no body, no progress, tone info, kind note, no desktop notification.
Notice new_notice(std::string title, std::optional<NoticeLink> link = std::nullopt);

// No stage and no progress: the only kind that is dismissed by itself.
bool is_plain_note(const Notice& notice);
// An update offer (stage available, ready or failed) or a download in progress.
bool is_guarded_update_notice(const Notice& notice);
// Agents notices cannot be dismissed.
bool is_agents_notice(const Notice& notice);

// The one-line form used in the log and as the key of desktop notifications.
std::string notice_text(const Notice& notice);

// Lines a text takes at `width` characters (code points, not bytes); an empty text is one line.
double wrapped_line_count(std::string_view text, std::size_t width);

// The height the page will most likely need, in logical pixels, within 44..480.
double estimate_notice_height(const Notice& notice);

// A height the page measured, rounded up and clamped; none when it is not a finite value > 0.
std::optional<double> fitted_notice_height(double measured);

// The notice window's rectangle at `main`'s bottom-right corner, never left of or above `main`.
WindowRect notice_rect(const WindowRect& main, double height);

// What `show_notice` decided for a new notice against the current one.
struct NoticeShowDecision {
  bool show = false;    // false: the new notice is dropped
  bool log_it = false;  // a new title: one "notice: {}" line
};
NoticeShowDecision decide_show(const std::optional<Notice>& current, const Notice& incoming);

// A desktop notification goes out for `text` once per run and only while the app is not in
// front; true when this call records it (the caller then sends it).
bool claim_desktop_notification(std::set<std::string>& notified, const std::string& text,
                                bool app_in_front);

}  // namespace tessellon::shell
