#pragma once
// A notice window host without windows: work posted to the main thread runs at once, and the
// window and the desktop notifications it would show are kept for the tests to read.

#include <optional>
#include <string>
#include <vector>

#include "shell/notice/notice.hpp"

namespace tessellon::testing {

class FakeNoticeHost final : public shell::NoticeHost {
 public:
  void post(std::function<void()> work) override {
    ++posting;
    work();
    --posting;
  }
  bool main_exists() override { return true; }
  bool main_showing() override { return showing; }
  bool app_is_in_front() override {
    if (posting == 0) ++asked_off_main;  // the real host may only be asked on the main thread
    return in_front;
  }
  bool main_focused() override { return in_front; }
  bool main_fullscreen() override { return false; }
  std::expected<shell::WindowRect, std::string> main_rect() override { return main; }
  std::optional<double> notice_height() override {
    if (!window) return std::nullopt;
    return window->height;
  }
  bool notice_exists() override { return window.has_value(); }
  std::expected<void, std::string> create_notice(const shell::WindowRect& at) override {
    window = at;
    ++created;
    return {};
  }
  std::expected<void, std::string> resize_notice(double width, double height) override {
    window->width = width;
    window->height = height;
    return {};
  }
  std::expected<void, std::string> move_notice(double x, double y) override {
    window->x = x;
    window->y = y;
    return {};
  }
  void close_notice() override { window.reset(); }
  void send_desktop_notification(const std::string& title,
                                 const std::optional<std::string>& body) override {
    sent.push_back(title + "|" + body.value_or(""));
  }

  bool showing = true;
  bool in_front = false;
  shell::WindowRect main{0, 0, 1000, 700};
  std::optional<shell::WindowRect> window;
  int created = 0;
  std::vector<std::string> sent;
  int posting = 0;
  int asked_off_main = 0;
};

}  // namespace tessellon::testing
