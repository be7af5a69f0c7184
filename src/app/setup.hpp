#pragma once
// The one-time setup when the event loop is ready: settings, `Shell`, the `main` window.

#include <gtk/gtk.h>

#include <expected>
#include <memory>
#include <string>

#include "platform/window_set.hpp"
#include "runtime/runtime.hpp"
#include "shell/shell.hpp"

namespace tessellon::app {

struct App {
  std::unique_ptr<Runtime> runtime;
  std::shared_ptr<platform::WindowSet> windows;
  shell::ShellRef shell;
};

// The user agent of `main` for the app's version.
std::string user_agent(std::string_view version);

// Fails with the reason when the configuration folder or `main` cannot be made.
std::expected<void, std::string> setup(GtkApplication* application, App& app);

// The judgement of `main`'s and the settings window's navigations, for windows opened later.
void install_navigation_handlers(App& app);

// A `tessellon://` link from the start, a second start or the desktop.
void handle_start_link(App& app, std::string_view link);

}  // namespace tessellon::app
