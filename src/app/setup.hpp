#pragma once
// The one-time setup when the event loop is ready: settings, `Shell`, the `main` window.

#include <gtk/gtk.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <functional>
#include <string>

#include "platform/menu_bar.hpp"
#include "platform/window_set.hpp"
#include "runtime/runtime.hpp"
#include "runtime/serial_worker.hpp"
#include "shell/core/shell.hpp"
#include "shell/menu/menu_host.hpp"

namespace tessellon::app {

struct App {
  std::unique_ptr<Runtime> runtime;
  // The start's work on the download folders, which may hang on a share that went away: let go
  // at exit, never waited for, as the runtime's blocking pool would be.
  std::unique_ptr<SerialWorker> download_disk = std::make_unique<SerialWorker>();
  std::shared_ptr<platform::WindowSet> windows;
  shell::ShellRef shell;
  std::shared_ptr<platform::MenuBar> menu;
  std::shared_ptr<shell::MenuHost> menu_host;
  // The exit code the app was asked to end with (the first request wins); main thread only.
  std::optional<int> exit_code;
  // The installed build to run in the app's place once it has ended; main thread only.
  std::optional<std::filesystem::path> restart_into;
};

// Builds the application menu, puts its handles in `Shell` and routes its items to the menu's
// actions. Before boot starts, so boot's menu refreshes find it.
void build_menu(App& app, std::string version);

// Fails with the reason when the configuration folder or `main` cannot be made.
std::expected<void, std::string> setup(GtkApplication* application, App& app);

// Spawns the usage tracking and then boot. Called once `main` exists and the links the app was
// started with are queued, so boot's landing always finds `main` and runs those links in order.
void start_background_tasks(App& app);

// The judgement of `main`'s and the settings window's navigations, for windows opened later.
void install_navigation_handlers(App& app);
// `main`'s hooks, holding the shell weakly: the window set belongs to the shell.
platform::NavigationHooks main_navigation_hooks(std::weak_ptr<shell::Shell> shell);

// A note about page downloads in the notice window (before boot is ready it waits for boot).
void show_download_notice(App& app, const std::string& text);
// The same, for a note the user must see: it waits behind other notices rather than giving way,
// and `seen` runs on the main thread once the window has shown it.
void show_download_notice_until_seen(App& app, const std::string& text,
                                     std::function<void()> seen);

// A `tessellon://` link from the start, a second start or the desktop.
void handle_start_link(App& app, std::string_view link);

}  // namespace tessellon::app
