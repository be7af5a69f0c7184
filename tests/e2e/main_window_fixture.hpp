#pragma once
// `main` in a real window set under Xvfb, beside a shell whose This machine is a loopback page
// server: the ground of the window tests that follow `main`'s navigation. The test suite owns the
// web context and its servers; each test gets a window set, a shell and the loop turning helpers.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "e2e/spin.hpp"
#include "platform/window_set.hpp"
#include "runtime/asio.hpp"
#include "shell/core/settings_file.hpp"
#include "shell/core/shell.hpp"

namespace tessellon::testing {

class MainWindowFixture : public ::testing::Test {
 protected:
  // A window set answering no commands and a shell whose This machine is `workbench_origin`;
  // navigation hooks are the test's to set.
  void open_shell(WebKitWebContext* context, const std::string& workbench_origin,
                  const std::filesystem::path& settings_file) {
    ASSERT_TRUE(g_main_context_acquire(nullptr));
    acquired_ = true;
    windows = std::make_shared<platform::WindowSet>(
        nullptr, context,
        [](platform::PageCall, platform::CallReply reply) { reply.reject("no commands here"); });
    shell::ShellInit init{shell::AppHandle{io.get_executor(), io.get_executor(), "1.2.4", windows},
                          std::make_unique<shell::SettingsFile>(settings_file),
                          shell::Settings{},
                          nullptr,
                          {"tessellon-app://localhost"},
                          std::nullopt};
    shell = shell::Shell::create(std::move(init));
    shell->nav.write()->local_origin = workbench_origin + "/";
    shell::lock_shell_state(*shell)->local_service_origin = workbench_origin + "/";
  }
  void TearDown() override {
    shell.reset();
    windows.reset();
    spin_for(std::chrono::milliseconds(50));
    if (acquired_) g_main_context_release(nullptr);
  }

  // Runs the main loop and the shell's tasks until `done` holds; false when `limit` passed.
  bool spin_until(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    return testing::spin_until(done, limit, &io);
  }
  void spin_for(std::chrono::milliseconds span) { testing::spin_for(span, &io); }
  std::string main_uri() {
    WebKitWebView* view = windows->view("main");
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    return uri ? uri : "";
  }
  // Opens `main` at `url` and waits until it has loaded there.
  WebKitWebView* open_main(const std::string& url) {
    auto view =
        windows->open(platform::WindowSpec{.label = "main", .url = url, .title = "Tessellon"});
    if (!view) {
      ADD_FAILURE() << view.error();
      return nullptr;
    }
    EXPECT_TRUE(spin_until([&] { return !webkit_web_view_is_loading(*view) && main_uri() == url; }))
        << main_uri();
    return *view;
  }

  asio::io_context io;
  std::shared_ptr<platform::WindowSet> windows;
  shell::ShellRef shell;

 private:
  bool acquired_ = false;
};

}  // namespace tessellon::testing
