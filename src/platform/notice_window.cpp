#include "platform/notice_window.hpp"

#include <cmath>

#include "platform/window_placement.hpp"
#include "runtime/main_thread.hpp"

namespace tessellon::platform {
namespace {

// Windows whose focus means the app is in front.
constexpr std::string_view kAppWindows[] = {"main", "settings", "agents", "notice"};

GdkWindowState window_state(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
}

int whole(double value) {
  return static_cast<int>(std::lround(value));
}

}  // namespace

void make_notice_window(GtkWindow* window, GtkWindow* parent, int x, int y) {
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  gtk_window_set_skip_pager_hint(window, TRUE);
  gtk_window_set_focus_on_map(window, FALSE);
  gtk_window_set_accept_focus(window, FALSE);
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
  if (parent) gtk_window_set_transient_for(window, parent);
  gtk_window_set_position(window, GTK_WIN_POS_NONE);
  gtk_window_move(window, x, y);
  if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(window))) {
    gtk_widget_set_can_focus(child, FALSE);
  }
}

NoticeWindowHost::NoticeWindowHost(std::weak_ptr<WindowSet> windows,
                                   std::shared_ptr<DesktopNotifier> notifier, std::string url)
    : windows_(std::move(windows)), notifier_(std::move(notifier)), url_(std::move(url)) {}

GtkWindow* NoticeWindowHost::window(std::string_view label) {
  auto windows = windows_.lock();
  return windows ? windows->window(label) : nullptr;
}

void NoticeWindowHost::post(std::function<void()> work) {
  post_to_main(std::move(work));
}

bool NoticeWindowHost::main_exists() {
  return window("main") != nullptr;
}

bool NoticeWindowHost::main_showing() {
  GtkWindow* main = window("main");
  if (!main || !gtk_widget_get_visible(GTK_WIDGET(main))) return false;
  return (window_state(main) & GDK_WINDOW_STATE_ICONIFIED) == 0;
}

bool NoticeWindowHost::app_is_in_front() {
  if (!main_showing()) return false;
  for (std::string_view label : kAppWindows) {
    if (GtkWindow* w = window(label); w && gtk_window_is_active(w)) return true;
  }
  return false;
}

bool NoticeWindowHost::main_focused() {
  GtkWindow* main = window("main");
  return main && gtk_window_is_active(main);
}

bool NoticeWindowHost::main_fullscreen() {
  GtkWindow* main = window("main");
  return main && (window_state(main) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

std::expected<shell::WindowRect, std::string> NoticeWindowHost::main_rect() {
  GtkWindow* main = window("main");
  if (!main) return std::unexpected(std::string("the main window does not exist"));
  return outer_rect(main);
}

std::optional<double> NoticeWindowHost::notice_height() {
  GtkWindow* notice = window(kNoticeLabel);
  if (!notice) return std::nullopt;
  int width = 0, height = 0;
  gtk_window_get_size(notice, &width, &height);
  return static_cast<double>(height);
}

bool NoticeWindowHost::notice_exists() {
  return window(kNoticeLabel) != nullptr;
}

std::expected<void, std::string> NoticeWindowHost::create_notice(const shell::WindowRect& at) {
  auto windows = windows_.lock();
  if (!windows) return std::unexpected(std::string("the windows are gone"));
  GtkWindow* main = windows->window("main");
  if (!main) return std::unexpected(std::string("the main window does not exist"));
  const int x = whole(at.x), y = whole(at.y), width = whole(at.width), height = whole(at.height);
  WindowSpec spec{.label = std::string(kNoticeLabel),
                  .url = url_,
                  .title = "Tessellon",
                  .width = width,
                  .height = height,
                  .prepare = [main, x, y, width, height](GtkWindow* w) {
                    make_notice_window(w, main, x, y);
                    if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(w))) {
                      gtk_widget_set_size_request(child, width, height);
                    }
                  }};
  auto opened = windows->open(spec);
  if (!opened) return std::unexpected(opened.error());
  return {};
}

std::expected<void, std::string> NoticeWindowHost::resize_notice(double width, double height) {
  GtkWindow* notice = window(kNoticeLabel);
  if (!notice) return std::unexpected(std::string("the notice window does not exist"));
  if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(notice))) {
    gtk_widget_set_size_request(child, whole(width), whole(height));
  }
  gtk_window_resize(notice, whole(width), whole(height));
  return {};
}

std::expected<void, std::string> NoticeWindowHost::move_notice(double x, double y) {
  GtkWindow* notice = window(kNoticeLabel);
  if (!notice) return std::unexpected(std::string("the notice window does not exist"));
  gtk_window_move(notice, whole(x), whole(y));
  return {};
}

void NoticeWindowHost::close_notice() {
  if (auto windows = windows_.lock()) windows->close(kNoticeLabel);
}

void NoticeWindowHost::send_desktop_notification(const std::string& title,
                                                 const std::optional<std::string>& body) {
  if (notifier_) notifier_->notify(title, body);
}

void NoticeWindowHost::send_replacing_notification(const std::string& kind,
                                                   const std::string& title,
                                                   const std::optional<std::string>& body) {
  if (notifier_) notifier_->notify(title, body, kind);
}

}  // namespace tessellon::platform
