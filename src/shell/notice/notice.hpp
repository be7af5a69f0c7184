#pragma once
// The notice window's life: which notice is current, its desktop notification, when its window
// opens, grows, is placed and closes, and the auto-dismiss of plain notes. The model lives in
// `ShellModel` under "shell state"; window work goes through a `NoticeHost`, always on the main
// thread (the host's `post`), never with a lock held.

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/core/shell.hpp"
#include "shell/notice/notice_rules.hpp"

namespace tessellon::shell {

// What the notice code needs of the windows and the desktop. Every call but `post` and
// `send_desktop_notification` runs on the main thread, inside a closure given to `post`.
class NoticeHost {
 public:
  virtual ~NoticeHost() = default;
  // Runs `work` on the main thread, later; tests may run it at once.
  virtual void post(std::function<void()> work) = 0;

  virtual bool main_exists() = 0;
  // Visible and not minimised.
  virtual bool main_showing() = 0;
  // `main` showing and one of the app's windows focused.
  virtual bool app_is_in_front() = 0;
  virtual bool main_focused() = 0;
  virtual bool main_fullscreen() = 0;
  // `main`'s outer rectangle in logical pixels.
  virtual std::expected<WindowRect, std::string> main_rect() = 0;

  // The open notice window's inner height in logical pixels; none without the window.
  virtual std::optional<double> notice_height() = 0;
  virtual bool notice_exists() = 0;
  // Creates the window at `at`: undecorated, never taking focus, a transient child of `main`.
  virtual std::expected<void, std::string> create_notice(const WindowRect& at) = 0;
  virtual std::expected<void, std::string> resize_notice(double width, double height) = 0;
  virtual std::expected<void, std::string> move_notice(double x, double y) = 0;
  virtual void close_notice() = 0;

  // From any thread; the outcome is not examined.
  virtual void send_desktop_notification(const std::string& title,
                                         const std::optional<std::string>& body) = 0;
  // The same, on the main thread, for a notification that the next one of the same `kind`
  // replaces where the notification server allows; a host that cannot replace just sends it.
  virtual void send_replacing_notification(const std::string& kind, const std::string& title,
                                           const std::optional<std::string>& body) {
    (void)kind;
    send_desktop_notification(title, body);
  }
};

struct NoticeTiming {
  std::chrono::steady_clock::duration auto_dismiss = std::chrono::seconds(8);
};

class NoticeDesk : public std::enable_shared_from_this<NoticeDesk> {
 public:
  NoticeDesk(std::shared_ptr<NoticeHost> host, NoticeTiming timing = {})
      : host_(std::move(host)), timing_(timing) {}
  static std::shared_ptr<NoticeDesk> create(std::shared_ptr<NoticeHost> host,
                                            NoticeTiming timing = {}) {
    return std::make_shared<NoticeDesk>(std::move(host), timing);
  }

  // Makes `notice` current (unless a guarded update notice keeps its place), sends the desktop
  // notification when due and opens or refreshes the window.
  void show_notice(const ShellRef& shell, Notice notice);
  // Shows `notice`, which the user must see: while a guarded update notice keeps its place, or
  // when another replaces it before its window showed it, it waits, and shows once the notice in
  // its way is gone. `seen` runs on the main thread once the window has shown it; never when the
  // app ends first.
  void show_until_seen(const ShellRef& shell, Notice notice, std::function<void()> seen);
  // Shows the next notice that waits to be seen, unless a guarded update notice keeps the window.
  void show_waiting_notice(const ShellRef& shell);
  // Shows the current notice in the window when `main` is showing and boot is ready (or the
  // notice may show before boot).
  void open_notice_window(const ShellRef& shell);
  // Re-sizes and re-places an open notice window beside `main`.
  void place_notice_window(const ShellRef& shell);
  // The height the page measured for its content.
  void fit_notice_window(const ShellRef& shell, double height);
  // Agents notices stay; an update notice is remembered as dismissed.
  void dismiss_current_notice(const ShellRef& shell);
  // Drops the current notice; shows the agents notice when one applies, else closes the window.
  void clear_notice(const ShellRef& shell);
  // Drops the current notice, whatever it is, and closes the window.
  void clear_update_notice(const ShellRef& shell);
  void close_notice_window(const ShellRef& shell);
  // "Tessellon updated"; waits behind a guarded update notice.
  void show_updated_notice(const ShellRef& shell, std::string version);
  // The "Tessellon updated" note that waited, else the next notice that waits to be seen.
  void show_deferred_updated_notice(const ShellRef& shell);
  // Shows the agents notice; false when no agents notice applies.
  bool show_agents_notice(const ShellRef& shell);

  NoticeHost& host() { return *host_; }

 private:
  void open_on_main(const ShellRef& shell);
  void place_on_main(const ShellRef& shell);
  void spawn_auto_dismiss(const ShellRef& shell, std::uint64_t generation);
  // Keeps the current notice for later when the user must see it and its window has not shown
  // it yet (it gives way or is replaced); under "shell state".
  void set_aside_unseen(ShellModel& model);
  // Puts a notice the user must see in the line of waiting ones, first or last; past the line's
  // bound the last one goes, with its work once seen. Under "shell state".
  void wait_in_line(ShellModel& model, Notice notice, bool first);
  // The work to run once the notice `until_seen` has been shown; taken once.
  std::function<void()> take_seen(std::uint64_t until_seen);

  std::shared_ptr<NoticeHost> host_;
  NoticeTiming timing_;
  std::mutex seen_mutex_;
  std::uint64_t last_until_seen_ = 0;
  std::map<std::uint64_t, std::function<void()>> seen_;
};

// Notices that wait to be seen, at most; beyond it the newest gives way.
inline constexpr std::size_t kMaxWaitingNotices = 8;

// The notice for the current agents hold, if any.
std::optional<Notice> agents_notice(const ShellModel& model);

// A plain notice: a title only, no body, no link, no desktop notification.
void show_plain_notice(const ShellRef& shell, std::string title);
// Any note of the app's own, shown the same way. Without windows (tests) it waits as the current
// notice.
void show_app_notice(const ShellRef& shell, Notice notice);

}  // namespace tessellon::shell
