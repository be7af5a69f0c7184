/*
 * Builds the app's parts in dependency order and wires them to each other. `setup` goes from
 * folders, log and settings through the runtime, web context and window set to the shell, then
 * adds notices, menu and navigation hooks, and opens the main window last. Most callbacks hold the
 * address of the one `App` and read its members when they run, so they can be installed before the
 * member they use exists; `App` must therefore stay in place as long as they can fire.
 * `start_background_tasks` and `handle_start_link` are for after a successful `setup`.
 */
#include "app/setup.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "app/command_dispatch.hpp"
#include "desktop/app_folders.hpp"
#include "desktop/web_data_folders.hpp"
#include "ipc/page_assets.hpp"
#include "platform/agents_window.hpp"
#include "platform/app_icon.hpp"
#include "platform/app_origin.hpp"
#include "platform/menu_windows.hpp"
#include "platform/notice_window.hpp"
#include "platform/web_context.hpp"
#include "runtime/main_thread.hpp"
#include "runtime/task.hpp"
#include "shell/agents/agents_desk.hpp"
#include "shell/agents/agents_window_rules.hpp"
#include "shell/core/app_exit.hpp"
#include "shell/core/app_identity.hpp"
#include "shell/core/settings_file.hpp"
#include "shell/exit/window_events.hpp"
#include "shell/menu/menu_events.hpp"
#include "shell/navigation/boot_peer.hpp"
#include "shell/navigation/link_actions.hpp"
#include "shell/navigation/navigation.hpp"
#include "shell/navigation/navigation_handlers.hpp"
#include "shell/notice/notice.hpp"
#include "shell/notice/notice_rules.hpp"
#include "shell/notice/settings_save_report.hpp"
#include "shell/updates/updater_setup.hpp"
#include "telemetry/usage_tracker.hpp"
#include "util/log_targets.hpp"
#include "util/logging.hpp"

namespace tessellon::app {
namespace {

// Asks the application to quit, on the main thread, remembering the code `run` returns.
std::function<void(int)> exit_requester(GtkApplication* application, App& app) {
  App* self = &app;
  return [self, application](int code) {
    post_to_main([self, application, code] {
      // The first code asked for wins: a request with 1 followed by one with 0 still makes `run`
      // return 1. Testing and setting it on the main thread alone means it needs no lock.
      if (!self->exit_code) self->exit_code = code;
      if (application) g_application_quit(G_APPLICATION(application));
    });
  };
}

// Asks the application to quit and then run `program` in its place (see `run`).
std::function<void(std::filesystem::path)> restart_requester(GtkApplication* application,
                                                             App& app) {
  App* self = &app;
  return [self, application](std::filesystem::path program) {
    post_to_main([self, application, program = std::move(program)] {
      // As with the exit code, the first program stays. `run` looks at `restart_into` before
      // `exit_code`, so a restart asked for takes precedence over a code set earlier.
      if (!self->restart_into) self->restart_into = program;
      if (application) g_application_quit(G_APPLICATION(application));
    });
  };
}

}  // namespace

std::expected<void, std::string> setup(GtkApplication* application, App& app) {
  const desktop::AppFolders folders =
      desktop::app_folders(g_get_user_config_dir(), g_get_user_data_dir());
  const std::filesystem::path& config = folders.config;
  // With a relative folder the settings would depend on the directory the app was started from, so
  // the start fails here, before anything is read or written.
  if (!config.is_absolute()) {
    return std::unexpected(std::string("the configuration folder cannot be resolved"));
  }
  // A missing log file is no reason to refuse the start, unlike a missing configuration folder: it
  // is only warned about.
  if (!logging::init_log_file(desktop::log_file(folders))) {
    logs::shell()->warn("could not open the log file {}", desktop::log_file(folders).string());
  }

  auto settings_file = std::make_unique<shell::SettingsFile>(config / "settings.json");
  shell::SettingsRead read = settings_file->load();
  const std::string version(shell::kAppVersion);
  // The steps come from whether a settings file existed and which version it last named. They
  // decide three things used further down: the install event, the update event with its notice,
  // and whether the version has to be stored.
  const shell::VersionSteps steps =
      shell::version_steps(read.existed, read.settings.last_app_version, version);
  const auto& updated_from = steps.updated_from;
  const bool store_version = steps.store;
  // Changes only the copy in memory, which goes into the shell with `init.settings`. The write has
  // to wait until the shell exists and owns the settings file.
  if (store_version) read.settings.last_app_version = version;

  // The tracker exists before anything can record an event; the install and update events are
  // the first it holds.
  auto tracker = std::make_shared<telemetry::UsageTracker>(!read.settings.first_run_done);
  if (steps.installed) tracker->record_usage_event(telemetry::AppInstalled{});
  if (updated_from) {
    tracker->record_usage_event(telemetry::UpdateInstalled{*updated_from, version});
  }

  // Created before the shell, whose handle takes both of the runtime's executors.
  app.runtime = std::make_unique<Runtime>();
  const desktop::WebDataFolders web_folders =
      desktop::web_data_folders(g_get_user_data_dir(), g_get_user_cache_dir());
  // Before the engine opens anything there.
  for (const std::string& failed :
       desktop::move_program_named_web_data(g_get_user_data_dir(), g_get_user_cache_dir(),
                                            web_folders)) {
    logs::shell()->warn("could not move the web engine's data {}", failed);
  }
  WebKitWebContext* context = platform::app_web_context(web_folders);
  platform::register_app_origin(context, ipc::embedded_page_assets());
  App* self = &app;
  // The shell does not exist yet at this point, and it needs the window set for its own creation.
  // The handler gets round that circle by reading `self->shell` at each page call instead of
  // capturing it now.
  app.windows = std::make_shared<platform::WindowSet>(
      application, context, [self](platform::PageCall call, platform::CallReply reply) {
        dispatch_command(self->shell, *self->windows, std::move(call), std::move(reply));
      });

  shell::ShellInit init;
  init.app = shell::AppHandle{
      app.runtime->executor(),          app.runtime->blocking_executor(),   version, app.windows,
      exit_requester(application, app), restart_requester(application, app)};
  // Copied, not moved. The file object below is moved, so from there on settings are changed
  // through the shell and `settings_file` here is empty.
  init.settings = read.settings;
  init.usage = tracker;
  init.shell_origins = {std::string(platform::kAppOrigin)};
  // Holds the version updated from, or nothing when this start is not the first after an update.
  init.updated_notice_pending = updated_from;
  init.settings_file = std::move(settings_file);
  app.shell = shell::Shell::create(std::move(init));
  // The login shell takes a while to start; it does so while the menu and the window are built.
  shell::start_login_path_probe(app.shell);
  lock_shell_state(*app.shell)->update_status = shell::start_update_status();
  shell::remove_leftover_update_files(app.runtime->blocking_executor());
  app.shell->notice_desk.set(shell::NoticeDesk::create(std::make_shared<platform::NoticeWindowHost>(
      app.windows, std::make_shared<platform::DesktopNotifier>(),
      platform::app_page_url(platform::kNoticeLabel))));
  // A download stopped for want of disk space says so in the notice window.
  app.windows->set_download_notice([self](const std::string& text, std::function<void()> seen) {
    // A caller that wants to know when the notice was seen passes a callback and gets the notice
    // that stays until then; an empty one gets the plain notice.
    if (seen) {
      show_download_notice_until_seen(*self, text, std::move(seen));
    } else {
      show_download_notice(*self, text);
    }
  });
  app.shell->agents_desk.set(std::make_shared<shell::AgentsDesk>(
      shell::AgentsDesk{std::make_shared<platform::AgentsWindows>(app.windows), {}}));
  // Has to come after the shell, which receives the menu's handle, and before the main window,
  // which takes the menu's widget and accelerator group.
  build_menu(app, version);
  if (store_version) {
    // The change is empty because the new version already went in with `init.settings`; the call
    // is made for the write it brings. It runs in the background, so the window does not wait for
    // the disk.
    shell::change_settings_in_background(
        app.shell, [](shell::Settings&) {}, spdlog::level::warn);
  }

  app.windows->set_window_events(
      [self, application](const std::string& label, platform::WindowEvent event) {
        if (!self->shell) return;
        switch (event) {
          // Both focus events share one call, and the flag passed tells them apart: true for
          // gained, false for lost.
          case platform::WindowEvent::FocusGained:
          case platform::WindowEvent::FocusLost:
            shell::on_window_focus(self->shell, label, event == platform::WindowEvent::FocusGained);
            break;
          case platform::WindowEvent::Moved:
            // Moves of the other windows are dropped here, while focus and close requests are
            // passed on for every label.
            if (label == "main") shell::on_main_moved(self->shell);
            break;
          case platform::WindowEvent::CloseRequested:
            shell::on_window_close_requested(self->shell, label);
            break;
        }
      });
  app.windows->keep_states_in(folders.data / desktop::kWindowStateFileName);
  // The hooks must be in place before the main window opens below, or its first page load would
  // not go through them.
  install_navigation_handlers(app);
  platform::use_app_icon();
  platform::WindowSpec main_window{.label = "main",
                                   .url = platform::app_page_url(),
                                   .title = "Tessellon",
                                   .width = 1280,
                                   .height = 800,
                                   .min_width = 960,
                                   .min_height = 640,
                                   .user_agent = shell::app_user_agent(),
                                   .prepare =
                                       [self](GtkWindow* window) {
                                         gtk_window_add_accel_group(window,
                                                                    self->menu->accel_group());
                                       },
                                   .menu_bar = app.menu->widget()};
  // A failure goes back to `take_start`, which logs the reason and ends the process with code 1.
  if (auto opened = app.windows->open(main_window); !opened) return std::unexpected(opened.error());
  return {};
}

// Needs the runtime and the shell that `setup` made. `take_start` calls it once, after the links
// of the first start have been handled, so those links reach the shell before the boot task is
// spawned.
void start_background_tasks(App& app) {
  spawn_detached(app.runtime->executor(), telemetry::run_usage_tracking(app.shell->usage));
  shell::spawn_boot_task(app.shell);
}

void build_menu(App& app, std::string version) {
  App* self = &app;
  // Set before the menu bar is created, because the activate action hands this host on with each
  // menu event.
  app.menu_host = std::make_shared<platform::MenuWindows>(app.windows);
  app.menu = platform::MenuBar::create(
      shell::MenuState{},
      platform::MenuBarActions{.activate =
                                   [self](std::string_view id) {
                                     shell::on_menu_event(self->shell, self->menu_host, id);
                                   },
                               .quit = [self] { shell::request_app_exit(*self->shell, 0); },
                               .edit =
                                   [self](const char* command) {
                                     // Editing commands go to the main window's page whichever
                                     // window has the focus; without such a view the command is
                                     // dropped.
                                     if (WebKitWebView* view = self->windows->view("main")) {
                                       webkit_web_view_execute_editing_command(view, command);
                                     }
                                   },
                               .version = std::move(version)});
  app.shell->menu_handles.set(app.menu);
}

// The hooks hold the shell weakly, so the window set that stores them does not keep it alive. Each
// hook locks the pointer for the length of its call, and once the shell is gone the answers are
// the refusing ones: navigation stops, a frame load gets false, and load reports and new windows
// are ignored.
platform::NavigationHooks main_navigation_hooks(std::weak_ptr<shell::Shell> handlers) {
  return platform::NavigationHooks{
      .load =
          [handlers](const std::string& address, bool finished) {
            if (auto live = handlers.lock()) {
              shell::on_page_load(
                  live, address,
                  finished ? shell::LoadEvent::Finished : shell::LoadEvent::Committed);
            }
          },
      .navigation = [handlers](const shell::NavigationAsk& ask) -> shell::NavigationStep {
        auto live = handlers.lock();
        if (!live) return shell::navigation_step::Stop{};
        return shell::on_navigation(live, ask);
      },
      .frame_load =
          [handlers](const shell::FrameLoadAsk& ask) {
            auto live = handlers.lock();
            return live && shell::on_frame_load(live, ask);
          },
      .new_window =
          [handlers](const std::string& address, bool user_gesture,
                     std::optional<std::uint64_t> gesture) {
            if (auto live = handlers.lock()) {
              shell::on_new_window(live, address, user_gesture, gesture);
            }
          },
  };
}

void install_navigation_handlers(App& app) {
  App* self = &app;
  // The weak pointer is taken from `app.shell` here, so the shell must exist by now. One taken
  // from an empty pointer would never lock, and every navigation of the main window would be
  // stopped.
  app.windows->set_navigation_hooks("main", main_navigation_hooks(app.shell));
  app.windows->set_navigation_hooks(
      std::string(platform::kNoticeLabel),
      platform::NavigationHooks{
          .navigation = [self](const shell::NavigationAsk& ask) -> shell::NavigationStep {
            // The notice window may go only to addresses the shell counts as allowed origins;
            // `setup` gave it the app's own origin for this.
            if (shell::is_allowed_origin(*self->shell, ask.address)) {
              return shell::navigation_step::Go{};
            }
            return shell::navigation_step::Stop{};
          },
      });
  app.windows->set_navigation_hooks(
      std::string(platform::kAgentsLabel),
      platform::NavigationHooks{
          .navigation = [](const shell::NavigationAsk& ask) -> shell::NavigationStep {
            // This rule depends on the address alone, so the hook captures nothing and works
            // without the shell.
            if (shell::agents_window_may_load(ask.address)) return shell::navigation_step::Go{};
            return shell::navigation_step::Stop{};
          },
      });
  // The decision for the settings window is left to the shell entirely, with no origin test here.
  app.windows->set_navigation_hooks("settings", platform::NavigationHooks{
                                                    .navigation =
                                                        [self](const shell::NavigationAsk& ask) {
                                                          return shell::on_shell_window_navigation(
                                                              self->shell, ask);
                                                        },
                                                });
}

void show_download_notice(App& app, const std::string& text) {
  if (!app.shell) return;
  const auto* desk = app.shell->notice_desk.get();
  // Two tests, because the slot may not have been filled yet and the pointer in it may be empty.
  // In either case the notice is dropped without an error.
  if (desk && *desk) (*desk)->show_notice(app.shell, shell::new_notice(text));
}

void show_download_notice_until_seen(App& app, const std::string& text,
                                     std::function<void()> seen) {
  if (!app.shell) return;
  const auto* desk = app.shell->notice_desk.get();
  // When there is no shell or no desk, `seen` is dropped without being run. Callers rely on that:
  // for leftover downloads it means they are not recorded as told when no notice was shown.
  if (desk && *desk) (*desk)->show_until_seen(app.shell, shell::new_notice(text), std::move(seen));
}

void handle_start_link(App& app, std::string_view link) {
  // A link that comes while there is no shell is dropped, not kept for later.
  if (app.shell) shell::handle_app_link(app.shell, link);
}

}  // namespace tessellon::app
