/*
 * Runs account flows against a real Shell whose surroundings are scripted. A test first sets the
 * answers on the desktop object, then runs a flow's task, then reads back what the flow asked for:
 * navigations, dialogs, cookie sweeps, page states, usage events and tool runs. The fixture's
 * constructor starts the HTTP service before it builds the Shell, then writes the service's origin
 * into both the shell state and the navigation state. The desktop's recorded lists sit behind one
 * mutex and are read as copies, so a test may look at them while a flow is still running.
 */
#pragma once
// Helpers for the account and folder flows: a stand-in desktop (windows, dialogs and the web
// session in one object, as the window set is), a local service that is always healthy, and a
// harness that puts them behind a Shell with the stand-in tool.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback_listener.hpp"
#include "recording_windows.hpp"
#include "shell/accounts/web_session_host.hpp"
#include "shell/core/dialog_host.hpp"
#include "shell/core/page_sink.hpp"
#include "shell/core/shell.hpp"
#include "shell/navigation/navigation_host.hpp"
#include "shell_test_support.hpp"
#include "test_support.hpp"

namespace tessellon::testing {

inline constexpr std::string_view kAppPage = "tessellon-app://localhost/index.html";

struct AskedDialog {
  std::string title;
  std::string message;
  std::string confirm_label;  // empty for a message
};

// Every host call succeeds unless the test has scripted otherwise, and the scripted answers are
// not used up: each later call gets the same answer until the test changes it.
class FakeDesktop final : public shell::PageSink,
                          public shell::WindowHost,
                          public shell::DialogHost,
                          public shell::WebSessionHost {
 public:
  // shell::PageSink
  std::expected<void, std::string> emit(std::string_view label, std::string_view,
                                        std::string payload) override {
    std::lock_guard lock(mu_);
    // Payloads for other labels are dropped but still reported as delivered.
    if (label == "main") main_states_.push_back(std::move(payload));
    return {};
  }
  // shell::WindowHost
  bool has_window(std::string_view label) override { return label == "main" && main_open; }
  std::optional<std::string> current_address(std::string_view) override {
    std::lock_guard lock(mu_);
    return address_;
  }
  std::expected<void, std::string> navigate(std::string_view, std::string to,
                                            shell::MainAsk) override {
    std::lock_guard lock(mu_);
    // A target for which loads_nothing holds counts as success, yet it is not recorded and the
    // shown address stays, so navigations() lists only real page loads.
    if (loads_nothing(address_, to)) return {};
    // Copied here because the next line moves the string away; swapping the two would record a
    // moved-from value.
    navigations_.push_back(to);
    address_ = std::move(to);
    return {};
  }
  void present(std::string_view) override {}
  std::expected<void, std::string> open_external(std::string) override { return {}; }

  // What the test reads.
  std::vector<std::string> main_states() {
    std::lock_guard lock(mu_);
    return main_states_;
  }
  std::vector<std::string> navigations() {
    std::lock_guard lock(mu_);
    return navigations_;
  }
  // Puts a page on show without adding to navigations(), for a flow that must start somewhere
  // other than kAppPage.
  void show_address(std::string address) {
    std::lock_guard lock(mu_);
    address_ = std::move(address);
  }
  std::vector<AskedDialog> dialogs() {
    std::lock_guard lock(mu_);
    return dialogs_;
  }
  int folder_choosers() {
    std::lock_guard lock(mu_);
    return folder_choosers_;
  }
  // The folder each chooser opened in.
  std::vector<std::filesystem::path> chooser_starts() {
    std::lock_guard lock(mu_);
    return chooser_starts_;
  }
  std::vector<std::pair<std::string, std::string>> cookie_sweeps() {
    std::lock_guard lock(mu_);
    return cookie_sweeps_;
  }

  // What the user answers.
  std::atomic<bool> confirms{true};
  // Atomic because has_window reads it without taking mu_.
  std::atomic<bool> main_open{true};
  void choose(std::optional<std::filesystem::path> folder) {
    std::lock_guard lock(mu_);
    chosen_ = std::move(folder);
  }
  // Passing an unexpected value makes the following sweeps fail with that text.
  void cookie_answer(std::expected<std::size_t, std::string> answer) {
    std::lock_guard lock(mu_);
    cookie_answer_ = std::move(answer);
  }

 protected:
  // The guard lives in the coroutine frame, which works only because nothing is awaited under it.
  // A co_await added here could hold mu_ across a suspension and release it on another thread.
  Task<bool> do_confirm(std::string title, std::string message, std::string label) override {
    std::lock_guard lock(mu_);
    dialogs_.push_back({std::move(title), std::move(message), std::move(label)});
    co_return confirms.load();
  }
  Task<void> do_message(std::string title, std::string message) override {
    std::lock_guard lock(mu_);
    dialogs_.push_back({std::move(title), std::move(message), {}});
    co_return;
  }
  Task<std::optional<std::filesystem::path>> do_choose_folder(
      std::string, std::filesystem::path start) override {
    std::lock_guard lock(mu_);
    ++folder_choosers_;
    chooser_starts_.push_back(std::move(start));
    co_return chosen_;
  }
  Task<std::expected<std::size_t, std::string>> do_clear_site_cookies(std::string label,
                                                                      std::string origin) override {
    std::lock_guard lock(mu_);
    cookie_sweeps_.emplace_back(std::move(label), std::move(origin));
    co_return cookie_answer_;
  }

 private:
  // Guards all the fields below; the two public atomics stay outside it.
  std::mutex mu_;
  std::optional<std::string> address_ = std::string(kAppPage);
  std::vector<std::string> main_states_;
  std::vector<std::string> navigations_;
  std::vector<AskedDialog> dialogs_;
  int folder_choosers_ = 0;
  std::vector<std::filesystem::path> chooser_starts_;
  // Empty until choose() is called, so a chooser returns no folder by default.
  std::optional<std::filesystem::path> chosen_;
  std::vector<std::pair<std::string, std::string>> cookie_sweeps_;
  std::expected<std::size_t, std::string> cookie_answer_ = std::size_t{2};
};

// A local service on 127.0.0.1 whose health check always answers 200, for any number of checks.
class HealthyService {
 public:
  HealthyService() {
    // Started in the constructor body, once the listener and the stop flag that serve() uses
    // exist.
    thread_ = std::thread([this] { serve(); });
  }
  ~HealthyService() {
    stop_ = true;
    // Must finish before the listener is destroyed, since serve() still polls its descriptor. An
    // idle loop sees the flag within about 20 ms; a client that connected and sent nothing can
    // delay it by 2 seconds.
    thread_.join();
  }
  // The thread holds this object's address, so it can be neither copied nor moved.
  HealthyService(const HealthyService&) = delete;
  HealthyService& operator=(const HealthyService&) = delete;
  std::string origin() const { return listener_.origin() + "/"; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listener_.fd(), POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      // Close-on-exec keeps a child process started meanwhile from inheriting the connection and
      // holding it open after the close below.
      const int conn = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      std::string got;
      char chunk[512];
      // Reads up to the blank line that ends the request headers. The search covers all bytes so
      // far, so an end mark split over two reads is still found. A timeout, error or early hang-up
      // leaves the loop, and the 200 is sent regardless.
      while (got.find("\r\n\r\n") == std::string::npos) {
        pollfd c{conn, POLLIN, 0};
        if (::poll(&c, 1, 2000) <= 0) break;
        const ssize_t n = ::read(conn, chunk, sizeof chunk);
        if (n <= 0) break;
        got.append(chunk, static_cast<size_t>(n));
      }
      // The length of 2 matches the body "ok"; a changed body needs a changed length.
      static constexpr std::string_view kOk =
          "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
      (void)!::write(conn, kOk.data(), kOk.size());
      ::close(conn);
    }
  }

  LoopbackListener listener_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A Shell with the stand-in desktop, a healthy local service, and the stand-in tool located.
class AccountFlowTest : public StandinFixture {
 protected:
  AccountFlowTest() {
    auto file = std::make_unique<shell::SettingsFile>(dir_.path() / "config" / "settings.json");
    shell::ShellInit init{
        shell::AppHandle{rt_.executor(), rt_.blocking_executor(), "1.2.4", desktop},
        std::move(file),
        shell::Settings{},
        usage,
        {"tessellon-app://localhost"},
        std::nullopt,
    };
    shell = shell::Shell::create(std::move(init));
    // The guard is a temporary that ends with this statement, so the shell-state lock is not held
    // while the navigation state is written.
    shell::lock_shell_state(*shell)->local_service_origin = service.origin();
    shell->nav.write()->local_origin = service.origin();
  }
  // The constructor does not call this; a test whose flow needs the tool calls it first.
  void locate_tool() { *shell->cli.write() = tool(); }

  template <class T>
  T run(Task<T> task) {
    return run_task(rt_, std::move(task));
  }
  // The names of the usage events recorded so far, in order.
  std::vector<std::string> usage_names() {
    std::vector<std::string> names;
    for (const auto& event : usage->queued_events()) names.push_back(event.name);
    return names;
  }
  std::optional<telemetry::UsageEvent> usage_event(std::string_view name) {
    // The first match wins when a name was recorded more than once.
    for (const auto& event : usage->queued_events()) {
      if (event.name == name) return event;
    }
    return std::nullopt;
  }
  // The argument lists the stand-in tool was run with.
  std::vector<std::vector<std::string>> tool_runs() {
    std::vector<std::vector<std::string>> runs;
    for (const auto& record : records()) runs.push_back(record.at("args"));
    return runs;
  }
  shell::View main_view() { return shell::lock_shell_state(*shell)->main_view; }
  // `main` went to This machine's workbench, which then opens `route`.
  bool landed_at(const std::optional<std::string>& route) {
    const auto to = desktop->navigations();
    return !to.empty() && to.back() == service.origin() + "?workbench=local" &&
           shell::lock_shell_state(*shell)->pending_local_route == route;
  }

  HealthyService service;
  std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
  std::shared_ptr<telemetry::UsageTracker> usage = std::make_shared<telemetry::UsageTracker>(true);
  // Declared last, so this reference is dropped before the desktop and the service go away.
  shell::ShellRef shell;
};

}  // namespace tessellon::testing
