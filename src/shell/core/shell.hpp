#pragma once
// `Shell`, the one shared state object of the app, and the small accessors every part uses.
//
// Lock order: when two locks are held together, "shell state" comes first, then "settings" or
// "nav"; "cli" and "path env" are taken alone. No lock of `Shell` is held across a wait: copy
// what is needed under the lock, release it, then run the tool, touch windows or await.
// A poisoned lock throws `LockPoisoned` with the lock's name to whoever takes it.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/tool.hpp"
#include "runtime/asio.hpp"
#include "runtime/async_slots.hpp"
#include "runtime/channels.hpp"
#include "runtime/named_lock.hpp"
#include "runtime/task.hpp"
#include "runtime/try_gate.hpp"
#include "shell/core/navigation_state.hpp"
#include "shell/core/page_sink.hpp"
#include "shell/core/set_once.hpp"
#include "shell/core/settings.hpp"
#include "shell/core/settings_file.hpp"
#include "shell/core/shell_model.hpp"
#include "telemetry/usage_tracker.hpp"
#include "updater/http_get.hpp"

namespace tessellon::shell {

inline constexpr std::string_view kToolNotReady =
    "The tessellon command-line tool is not ready yet.";

// The menu bar's changing parts (shell/menu_handles.hpp); the desktop layer implements them.
struct MenuHandles;
// The notice window's desk; setup makes it once the windows exist.
class NoticeDesk;
// The agents window's host and the hold's periods (shell/agents/agents_desk.hpp).
struct AgentsDesk;

// The parts of the running application that the shell reaches.
struct AppHandle {
  Executor executor;            // the async runtime's workers
  Executor blocking_executor;   // blocking work such as file I/O
  std::string package_version;  // the running app's version
  std::shared_ptr<PageSink> pages;
  // Asks the application to end with the given code; empty in tests.
  std::function<void(int)> request_exit;
  // Asks the application to end and then run the given program in its place; empty in tests.
  std::function<void(std::filesystem::path)> request_restart;
};

// What setup hands over when it builds `Shell`.
struct ShellInit {
  AppHandle app;
  std::unique_ptr<SettingsFile> settings_file;
  Settings settings;                 // as read, with lastAppVersion already updated
  std::shared_ptr<telemetry::UsageTracker> usage;  // none: usage events are not recorded
  std::vector<std::string> shell_origins;
  std::optional<std::string> updated_notice_pending;  // the previous version after an update
};

// Tasks and callbacks that hold on to the shell take a reference from `shared_from_this`.
class Shell : public std::enable_shared_from_this<Shell> {
 public:
  explicit Shell(ShellInit init);
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  static std::shared_ptr<Shell> create(ShellInit init) {
    return std::make_shared<Shell>(std::move(init));
  }

  const AppHandle app;
  const std::unique_ptr<SettingsFile> settings_file;
  const std::filesystem::path settings_path;
  const std::shared_ptr<telemetry::UsageTracker> usage;
  // The model's `epoch`, for tasks that end when the workbench context changes.
  Watch<std::uint64_t> context_epoch{0};
  NamedMutex<ShellModel> model;
  // Connection checks running at once, across all connections; more wait their turn.
  AsyncSlots check_slots{4};
  // Sent each time a running check loses its claim (its connection was removed): that check
  // ends, and with it whatever it started.
  Watch<std::uint64_t> check_claims{0};
  // Held while an app or tool update check runs; only ever tried.
  TryGate update_check_gate;
  // Every transfer of the app's updater hangs below it: aborting it at quit ends them all at once.
  const std::shared_ptr<const updater::TransferAbort> update_transfers =
      std::make_shared<const updater::TransferAbort>();
  // Held while a reinstall of the tool runs, and while a folder is set up: a second click on
  // "Reinstall" or "Set up" while one runs does nothing.
  TryGate repair_gate;
  TryGate folder_setup_gate;
  NamedRwLock<Navigation> nav;
  NamedMutex<Settings> settings;
  NamedRwLock<std::optional<cli::CliTool>> cli{"cli"};
  NamedRwLock<std::optional<std::string>> path_env{"path env"};
  // The login shell's PATH probe, started once; boot waits for it before its first attempt.
  SetOnce<JoinHandle> path_probe;
  SetOnce<std::shared_ptr<MenuHandles>> menu_handles;
  SetOnce<std::shared_ptr<NoticeDesk>> notice_desk;
  SetOnce<std::shared_ptr<AgentsDesk>> agents_desk;
  // Wakes the agents-hold loop early.
  Notify hold_notifier;
  // The exit work has run; whoever flips it does that work.
  std::atomic<bool> quit_handled{false};
};

using ShellRef = std::shared_ptr<Shell>;

inline NamedMutex<ShellModel>::Guard lock_shell_state(Shell& shell) {
  return shell.model.lock();
}

// A copy of the live settings, taken under "settings".
Settings settings_snapshot(Shell& shell);

// The located tool, or kToolNotReady before boot has located it.
std::expected<cli::CliTool, std::string> cli_tool(Shell& shell);

// The login shell's PATH captured at boot, or none.
std::optional<std::string> login_path(Shell& shell);

// Adds one to the model's epoch under "shell state" and publishes it, waking every watcher.
// Called on every switch between This machine and another machine, every new connect attempt,
// and at exit. Gives the new value.
std::uint64_t bump_context_epoch(Shell& shell);

// Records a usage event when the shell has a tracker.
void record_usage(Shell& shell, const telemetry::UsageEventKind& event);

// Changes the live settings under "settings", then saves a copy with no lock held. The save's
// error is the caller's to log ("could not save {}: {}"); the change stays in memory either way.
template <class F>
std::expected<void, std::error_code> change_settings(Shell& shell, F&& change) {
  SettingsSnapshot snapshot = [&] {
    auto live = shell.settings.lock();
    change(*live);
    return shell.settings_file->snapshot(*live);
  }();
  return shell.settings_file->save(snapshot);
}

}  // namespace tessellon::shell
