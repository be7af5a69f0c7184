#pragma once
// The notice window over the app's labelled windows: a small undecorated window that sits at
// `main`'s corner, never takes focus and stays out of the task bar. Desktop notifications go
// through the session bus.

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "platform/desktop_notifications.hpp"
#include "platform/window_set.hpp"
#include "shell/notice/notice.hpp"

namespace tessellon::platform {

inline constexpr std::string_view kNoticeLabel = "notice";

class NoticeWindowHost : public shell::NoticeHost {
 public:
  // `notifier` may be null: nothing reaches the desktop.
  NoticeWindowHost(std::weak_ptr<WindowSet> windows, std::shared_ptr<DesktopNotifier> notifier,
                   std::string url);

  void post(std::function<void()> work) override;
  bool main_exists() override;
  bool main_showing() override;
  bool app_is_in_front() override;
  bool main_focused() override;
  bool main_fullscreen() override;
  std::expected<shell::WindowRect, std::string> main_rect() override;
  std::optional<double> notice_height() override;
  bool notice_exists() override;
  std::expected<void, std::string> create_notice(const shell::WindowRect& at) override;
  std::expected<void, std::string> resize_notice(double width, double height) override;
  std::expected<void, std::string> move_notice(double x, double y) override;
  void close_notice() override;
  void send_desktop_notification(const std::string& title,
                                 const std::optional<std::string>& body) override;
  void send_replacing_notification(const std::string& kind, const std::string& title,
                                   const std::optional<std::string>& body) override;

 private:
  GtkWindow* window(std::string_view label);
  std::weak_ptr<WindowSet> windows_;
  std::shared_ptr<DesktopNotifier> notifier_;
  std::string url_;
};

// Sets up a window so that it never takes focus and floats beside `parent`.
void make_notice_window(GtkWindow* window, GtkWindow* parent, int x, int y);

}  // namespace tessellon::platform
