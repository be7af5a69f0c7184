#include "app/run.hpp"

#include <gtk/gtk.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "app/exit_signals.hpp"
#include "app/leftover_downloads.hpp"
#include "app/setup.hpp"
#include "desktop/instance_lock.hpp"
#include "platform/display_loss.hpp"
#include "platform/repaint_workaround.hpp"
#include "runtime/c_edge.hpp"
#include "runtime/child_process.hpp"
#include "runtime/glib_log_bridge.hpp"
#include "runtime/main_thread.hpp"
#include "shell/core/app_exit.hpp"
#include "shell/core/context_services.hpp"
#include "shell/core/start_request.hpp"
#include "shell/exit/exit_work.hpp"
#include "updater/restart.hpp"
#include "util/logging.hpp"

namespace tessellon::app {
namespace {

struct RunState {
  App app;
  bool set_up = false;
  bool started = false;  // usage tracking and boot
  std::optional<desktop::InstanceLock> instance;
};

// A session bus this process can reach; the single-instance hand-over travels on it.
bool session_bus_reachable() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    logging::get("tessellon_desktop_lib")
        ->warn("no session bus: {}", error != nullptr ? error->message : "unknown");
    g_clear_error(&error);
    return false;
  }
  g_object_unref(bus);  // GLib keeps the shared connection for the application
  return true;
}

// True while a first start of the app owns its name on the session bus: this start hands its links
// over and needs no display of its own.
bool app_running_on_bus() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", shell::kAppIdentifier.data()), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

// The first start holds the instance lock: a start that finds it held while it got no
// hand-over from the bus (this or the running app has none) is a second app, refused.
bool hold_instance(RunState& state, const std::vector<std::string>& links, bool bus) {
  const auto file = desktop::instance_lock_file(g_get_user_runtime_dir());
  auto lock = desktop::InstanceLock::take(file);
  if (lock) {
    state.instance.emplace(std::move(*lock));
    if (!bus) {
      logging::get("tessellon_desktop_lib")
          ->warn("Tessellon runs on its own: without a session bus a second start cannot hand "
                 "it links, and is refused");
    }
    return true;
  }
  if (lock.error().refusal == desktop::InstanceLock::Refusal::Held) {
    std::fputs(shell::refused_start_text(links, bus).c_str(), stderr);
    return false;
  }
  logging::get("tessellon_desktop_lib")
      ->warn("could not take the instance lock {}: {}", file.string(), lock.error().detail);
  return true;
}

// Whether a running Tessellon holds the instance lock (a start that takes it lets it go at once).
bool instance_held_elsewhere() {
  const auto lock = desktop::InstanceLock::take(desktop::instance_lock_file(g_get_user_runtime_dir()));
  return !lock && lock.error().refusal == desktop::InstanceLock::Refusal::Held;
}

[[noreturn]] void end_without_display(RunState& state);

// Every start, the first one and each second start handed over by D-Bus, arrives here.
int take_start(GApplication* application, GApplicationCommandLine* command_line,
               RunState* state) {
  const bool second_start = g_application_command_line_get_is_remote(command_line);
  logging::get("tessellon_desktop_lib")->debug("a start with its arguments arrived");
  if (!state->set_up) {
    state->set_up = true;
    std::expected<void, std::string> done;
    try {
      done = setup(GTK_APPLICATION(application), state->app);
    } catch (const std::exception& e) {
      done = std::unexpected(std::string(e.what()));
    }
    if (!done) {
      logging::get("tessellon_desktop_lib")->error("Failed to setup app: {}", done.error());
      std::exit(1);
    }
    platform::on_display_lost([state] { end_without_display(*state); });
    // Only the holder of the instance lock is the one app of the session: no other instance can
    // be writing a download then.
    if (state->instance) {
      remove_leftover_downloads(state->app, [app = &state->app](const std::string& text,
                                                                std::function<void()> seen) {
        show_download_notice_until_seen(*app, text, std::move(seen));
      });
    }
  }
  int argc = 0;
  char** argv = g_application_command_line_get_arguments(command_line, &argc);
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // The scheme may come in any letter case; the link grammar judges the rest.
    if (shell::is_app_link_argument(arg)) {
      guard_c_edge("a link the app was started with",
                   [&] { handle_start_link(state->app, arg); });
    }
  }
  g_strfreev(argv);
  if (!state->started) {
    state->started = true;
    start_background_tasks(state->app);
  }
  if (second_start) state->app.windows->present("main");
  return 0;
}

int on_command_line(GApplication* application, GApplicationCommandLine* command_line,
                    gpointer data) {
  auto* state = static_cast<RunState*>(data);
  return guard_c_edge(
      "a start of the app", [&] { return take_start(application, command_line, state); }, 0);
}

// The exit work that needs neither the display nor the session bus, in this order: the work on
// the download folders is let go, never waited for; the app's exit work (once; it blocks for a
// bounded time); settings still on their way to the disk are written; the runtime is stopped and
// its threads joined; what the stopped tasks still held (a notifications stream, a run's group)
// ends with the app.
void finish_exit_work(RunState& state) {
  state.app.download_disk.reset();
  guard_c_edge("the exit work",
               [&state] { shell::on_run_event(state.app.shell, shell::RunEvent::Exit); });
  guard_c_edge("saving the settings at exit", [&state] {
    if (state.app.shell) shell::save_unsaved_settings(*state.app.shell);
  });
  if (state.app.runtime) state.app.runtime->shutdown();
  process::end_owned_children();
}

void end_updater_transfers(RunState& state) {
  guard_c_edge("ending the updater's transfers", [&state] {
    if (state.app.shell) state.app.shell->update_transfers->abort();
  });
}

// The application's exit event, after the main loop returned, in this order: the updater's
// transfers are ended (a download never holds up the exit, nor a thread the runtime joins); the
// window state is saved while every window still exists; the rest of the exit work
// (`finish_exit_work`); then the hop to the main thread closes, so nothing of ours runs after
// this, also not what GLib would still dispatch before `g_application_run` returns.
void on_shutdown(GApplication*, gpointer data) {
  auto* state = static_cast<RunState*>(data);
  release_exit_signals();
  end_updater_transfers(*state);
  guard_c_edge("saving the window state", [state] {
    if (!state->app.windows) return;
    if (auto saved = state->app.windows->save_states(); !saved) {
      logging::get("tessellon_desktop_lib")
          ->warn("could not save the window state: {}", saved.error());
    }
  });
  finish_exit_work(*state);
  close_main_thread();
}

// The display went away (GTK cannot go on without it): the exit work that needs no display runs,
// then the process ends, with the code a quit asked for before, else 1. Main thread, inside Xlib.
[[noreturn]] void end_without_display(RunState& state) {
  logging::get("tessellon_desktop_lib")->warn("the display is gone: ending after the exit work");
  release_exit_signals();
  end_updater_transfers(state);
  finish_exit_work(state);
  const int code = state.app.exit_code.value_or(1);
  logging::get("tessellon_desktop_lib")->info("ended without the display, with {}", code);
  logging::get("tessellon_desktop_lib")->flush();
  ::_exit(code);
}

// The session bus went away: the app quits through its exit work instead of being ended by
// GLib's SIGTERM, which would skip it once the app is quitting.
void on_bus_closed(GDBusConnection*, gboolean, GError* error, gpointer data) {
  guard_c_edge("the session bus gone", [&] {
    auto* state = static_cast<RunState*>(data);
    logging::get("tessellon_desktop_lib")
        ->warn("the session bus is gone{}{}: quitting", error != nullptr ? ": " : "",
               error != nullptr ? error->message : "");
    if (state->app.shell) {
      shell::request_app_exit(*state->app.shell, 1);
    } else if (GApplication* application = g_application_get_default()) {
      g_application_quit(application);
    }
  });
}

// The new start must own the single-instance name, not hand itself over to this process: the
// name is released before the exec, and waited for.
void release_single_instance_name(const char* name) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
      &error);
  if (reply != nullptr) g_variant_unref(reply);
  if (error != nullptr) {
    logging::get("tessellon_desktop_lib")
        ->warn("could not release the single-instance name: {}", error->message);
    g_clear_error(&error);
  }
  g_object_unref(bus);
}

// Runs the installed build in this process's place, with the arguments the app got.
int restart_into(const std::filesystem::path& program) {
  release_single_instance_name(shell::kAppIdentifier.data());
  logging::get("tessellon_desktop_lib")->info("restarting into {}", program.string());
  logging::get("tessellon_desktop_lib")->flush();
  const std::error_code failed = updater::exec_program(program, updater::start_arguments());
  logging::get("tessellon_desktop_lib")
      ->error("could not restart into {}: {}", program.string(), failed.message());
  return 1;
}

}  // namespace

int run(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const shell::StartRequest request = shell::read_start_request(arguments);
  if (std::holds_alternative<shell::start_request::Help>(request)) {
    std::fputs(shell::usage_text("tessellon-desktop").c_str(), stdout);
    return 0;
  }
  if (std::holds_alternative<shell::start_request::Version>(request)) {
    std::fputs(shell::version_text().c_str(), stdout);
    return 0;
  }
  if (const auto* unknown = std::get_if<shell::start_request::UnknownOption>(&request)) {
    std::fputs(shell::unknown_option_text("tessellon-desktop", unknown->option).c_str(), stderr);
    return shell::kUsageExitStatus;
  }
  const auto& links = std::get<shell::start_request::Run>(request).links;
  const bool older_renderer = platform::apply_repaint_workaround();
  process::ignore_sigpipe();
  route_glib_logs();
  // The windowing layer here is X11.
  gdk_set_allowed_backends("x11");
  const bool bus = session_bus_reachable();
  // Without a bus GTK's own preferences (the folder chooser's) cannot be written to dconf,
  // which would log an error at each try: they live in memory for this run instead.
  if (!bus) ::setenv("GSETTINGS_BACKEND", "memory", 0);
  // Without a display the first start's GTK would end it saying only "cannot open display": it
  // says what to do instead. A start that hands its links to the running app needs no display.
  if (!gtk_init_check(nullptr, nullptr) && !(bus && app_running_on_bus())) {
    // A running Tessellon this start cannot reach is what stops it, display or not: it says so
    // and names its links, as a second start does.
    if (instance_held_elsewhere()) {
      logging::get("tessellon_desktop_lib")->error("no display, and Tessellon runs: not starting");
      std::fputs(shell::refused_start_text(links, bus).c_str(), stderr);
      return 1;
    }
    const char* display = std::getenv("DISPLAY");
    logging::get("tessellon_desktop_lib")->error("no display: not starting");
    std::fputs(shell::no_display_text(display != nullptr ? std::optional<std::string_view>(display)
                                                         : std::nullopt)
                   .c_str(),
               stderr);
    return 1;
  }
  static RunState state;
  GtkApplication* application =
      gtk_application_new(shell::kAppIdentifier.data(), G_APPLICATION_HANDLES_COMMAND_LINE);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(application), nullptr, &error)) {
    std::fputs(fmt::format("{}\n", error != nullptr ? error->message : "could not start").c_str(),
               stderr);
    g_clear_error(&error);
    g_object_unref(application);
    return 1;
  }
  const bool handed_over = g_application_get_is_remote(G_APPLICATION(application));
  // A start that hands its links over says only that, once done.
  if (!handed_over) {
    logging::get("tessellon_desktop_lib")->info("starting Tessellon {}", shell::kAppVersion);
    if (older_renderer) {
      logging::get("tessellon_desktop_lib::platform")
          ->info("no GPU buffers on this display: pages use WebKit's older renderer");
    }
  }
  if (!handed_over && !hold_instance(state, links, bus)) {
    g_object_unref(application);
    return 1;
  }
  if (GDBusConnection* connection = g_application_get_dbus_connection(G_APPLICATION(application))) {
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    g_signal_connect(connection, "closed", G_CALLBACK(on_bus_closed), &state);
  }
  g_signal_connect(application, "command-line", G_CALLBACK(on_command_line), &state);
  g_signal_connect(application, "shutdown", G_CALLBACK(on_shutdown), &state);
  // A signal to end ends the app as Quit does, through the exit work.
  route_exit_signals([application](int signal) {
    logging::get("tessellon_desktop_lib")->info("ending on SIG{}", sigabbrev_np(signal));
    if (state.app.shell) {
      shell::request_app_exit(*state.app.shell, 0);
    } else {
      g_application_quit(G_APPLICATION(application));
    }
  });
  const int status = g_application_run(G_APPLICATION(application), argc, argv);
  g_object_unref(application);
  // A second start ran only to hand its links over; the running app took them.
  if (handed_over && status == 0) std::fputs(shell::handed_over_text(links).c_str(), stdout);
  if (state.app.restart_into) return restart_into(*state.app.restart_into);
  return state.app.exit_code.value_or(status);
}

}  // namespace tessellon::app
