#include "shell/updates/app_download.hpp"

#include <atomic>
#include <mutex>

#include "runtime/deadline.hpp"
#include "shell/accounts/menu_peer.hpp"
#include "shell/core/app_exit.hpp"
#include "shell/core/blocking_call.hpp"
#include "shell/core/maker_links.hpp"
#include "shell/core/page_state.hpp"
#include "shell/core/updater_error.hpp"
#include "shell/navigation/agents_peer.hpp"
#include "shell/navigation/updates_peer.hpp"
#include "shell/updates/download_progress.hpp"
#include "shell/updates/update_check.hpp"
#include "shell/updates/update_notices.hpp"
#include "shell/updates/updater_setup.hpp"
#include "telemetry/usage_event.hpp"
#include "updater/self_install.hpp"
#include "updater/updater.hpp"
#include "util/log_targets.hpp"
#include "util/logging.hpp"

namespace tessellon::shell {
namespace {

using namespace asio::experimental::awaitable_operators;
using updater::UpdaterError;

// Shared by the chunk handler (on the download's thread) and the stall watch.
struct Progress {
  Progress(StallWatch::Clock::time_point start, StallWatch::Clock::duration limit)
      : watch(start, limit) {}
  std::mutex mutex;
  StallWatch watch;
  DownloadPercent percent;
};

// A new whole percent: the status, the update block and the progress bar follow it.
void publish_percent(const ShellRef& shell, const std::string& version, std::uint8_t percent) {
  lock_shell_state(*shell)->update_status = update_status::Downloading{version, percent};
  publish_updates(shell);
  bool emit = false;
  {
    auto model = lock_shell_state(*shell);
    if (model->current_notice && model->current_notice->has_progress) {
      model->current_notice->progress = percent;
      emit = model->notice_window_shown;
    }
  }
  if (emit) emit_page_state(*shell, "notice");
  show_update_notice(shell);
}

// Ends with the stall error once no data arrived for the limit, and stops the transfer.
Task<UpdaterError> stall_watch(std::shared_ptr<Progress> progress,
                               std::shared_ptr<std::atomic<bool>> abort) {
  for (;;) {
    std::optional<StallWatch::Clock::duration> left;
    {
      std::lock_guard lock(progress->mutex);
      left = progress->watch.time_left(StallWatch::Clock::now());
    }
    if (!left) break;
    co_await sleep_for(*left);
  }
  abort->store(true);
  co_return updater::updater_error(UpdaterError::Kind::Network, std::string(kDownloadStalledText));
}

Task<std::expected<std::vector<std::uint8_t>, UpdaterError>> fetch_build(
    ShellRef shell, updater::UpdaterConfig config, updater::UpdateRecord record) {
  auto progress =
      std::make_shared<Progress>(StallWatch::Clock::now(), update_timing(*shell).stall_limit);
  auto abort = std::make_shared<std::atomic<bool>>(false);
  const std::string version = record.version;
  updater::ChunkHandler on_chunk = [shell, progress, version](std::size_t length,
                                                              std::optional<std::uint64_t> total) {
    std::optional<std::uint8_t> percent;
    {
      std::lock_guard lock(progress->mutex);
      progress->watch.data_arrived(StallWatch::Clock::now());
      percent = progress->percent.on_chunk(length, total);
    }
    if (percent) publish_percent(shell, version, *percent);
  };
  auto download = updater::download_update(shell->app.blocking_executor, std::move(config),
                                           std::move(record), std::move(on_chunk), abort);
  auto watch = stall_watch(progress, abort);
  auto ended = co_await (std::move(download) || std::move(watch));
  if (ended.index() == 1) co_return std::unexpected(std::move(std::get<1>(ended)));
  co_return std::move(std::get<0>(ended));
}

}  // namespace

namespace detail {

Task<UpdateStatus> download_app_update(ShellRef shell, updater::UpdateRecord record,
                                       bool prerelease) {
  const std::string version = record.version;
  show_download_notice(shell, update_status::Downloading{version, 0});
  std::expected<std::vector<std::uint8_t>, UpdaterError> bytes;
  if (auto setup = updater_setup(*shell); !setup) {
    bytes = std::unexpected(
        updater::updater_error(UpdaterError::Kind::Other, update_status_message(setup.error())));
  } else {
    updater::UpdaterConfig config = setup->config(prerelease);
    bytes = co_await fetch_build(shell, std::move(config), record);
  }

  if (bytes) {
    logs::shell_updates()->info("Tessellon {} downloaded; installs on restart or quit", version);
    lock_shell_state(*shell)->downloaded_update = DownloadedUpdate{record, std::move(*bytes)};
    add_restart_item(shell);
    UpdateStatus ready = update_status::Ready{version};
    show_download_notice(shell, ready);
    co_return ready;
  }
  record_usage(*shell, telemetry::UpdateFailed{shell->app.package_version, version,
                                               updater_error_code(bytes.error())});
  // "Try again" downloads it without asking the feed.
  lock_shell_state(*shell)->available_update = AvailableUpdate{std::move(record), prerelease};
  UpdateStatus failed = update_status::DownloadFailed{version, bytes.error().message};
  show_download_notice(shell, failed);
  co_return failed;
}

Task<bool> install_update_and_restart(ShellRef shell) {
  auto update = std::exchange(lock_shell_state(*shell)->downloaded_update, std::nullopt);
  if (!update) co_return false;
  auto install = [&update] { return updater::install_build(update->bytes, kMakerSiteLabel); };
  auto installed = co_await run_blocking(shell->app.blocking_executor, install);
  if (installed) {
    logs::shell_updates()->info("restarting into Tessellon {}", update->update.version);
    request_app_restart(*shell, *installed);
    co_return true;
  }
  const std::string version = update->update.version;
  logs::shell_updates()->error("could not install Tessellon {}: {}", version,
                               installed.error().message);
  record_usage(*shell, telemetry::UpdateFailed{shell->app.package_version, version,
                                               updater_error_code(installed.error())});
  lock_shell_state(*shell)->available_update =
      AvailableUpdate{std::move(update->update), update_channel_is_prerelease(*shell)};
  show_download_notice(shell, update_status::DownloadFailed{version, installed.error().message});
  co_return false;
}

Task<void> hold_or_restart_task(ShellRef shell) {
  std::optional<std::string> version;
  {
    auto model = lock_shell_state(*shell);
    if (model->downloaded_update) version = model->downloaded_update->update.version;
  }
  if (!version) co_return;
  std::optional<cli::DesktopAgents> agents = co_await list_running_agents(shell);
  if (!agents || agents->running.empty()) {
    co_await shell::install_update_and_restart(shell);
    co_return;
  }
  logs::shell_updates()->info("restart into Tessellon {} held: {} agents run in the local service",
                              *version, agents->running.size());
  start_agents_hold(shell, agents_hold::Restart{*version}, std::move(*agents));
}

}  // namespace detail

std::expected<void, UpdaterError> install_downloaded_update(Shell&,
                                                            const DownloadedUpdate& update) {
  auto installed = updater::install_build(update.bytes, kMakerSiteLabel);
  if (!installed) return std::unexpected(std::move(installed.error()));
  return {};
}

}  // namespace tessellon::shell
