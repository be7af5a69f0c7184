/*
 * Downloads an app build, publishes its progress, and later installs it or holds the restart while
 * agents run. Chunks reported to fetch_build's handler become percents that publish_percent writes
 * to the status and the notice. A finished download leaves its build in `downloaded_update`, where
 * hold_or_restart_task and install_update_and_restart look for it; a failed one normally puts its
 * record in `available_update`. The shell state lock is taken for short steps and is not held
 * across a co_await.
 */
#include "shell/updates/app_download.hpp"

#include <atomic>
#include <mutex>

#include "shell/accounts/menu_peer.hpp"
#include "shell/core/app_exit.hpp"
#include "shell/core/blocking_call.hpp"
#include "shell/core/maker_links.hpp"
#include "shell/core/page_state.hpp"
#include "shell/core/updater_error_code.hpp"
#include "shell/core/updates_view.hpp"
#include "shell/navigation/agents_peer.hpp"
#include "shell/navigation/updates_peer.hpp"
#include "shell/notice/notice.hpp"
#include "shell/updates/download_progress.hpp"
#include "shell/updates/update_check.hpp"
#include "shell/updates/update_notice_texts.hpp"
#include "shell/updates/update_notices.hpp"
#include "shell/updates/updater_setup.hpp"
#include "telemetry/usage_event.hpp"
#include "updater/self_install.hpp"
#include "updater/updater.hpp"
#include "util/log_targets.hpp"
#include "util/logging.hpp"

namespace tessellon::shell {
namespace {

using updater::UpdaterError;

// Shared by the chunk handler (on the download's thread) and the download's end. `ended` is set
// under "shell state" before the final status is stored, so no percent of a chunk that comes
// late can follow it.
struct Progress {
  // Guards `percent` alone; `ended` relies on the shell state lock instead.
  std::mutex mutex;
  DownloadPercent percent;
  bool ended = false;  // under "shell state"
};

// A new whole percent: the status, the update block and the progress bar follow it, unless the
// download has ended meanwhile.
void publish_percent(const ShellRef& shell, const Progress& progress, const std::string& version,
                     std::uint8_t percent) {
  {
    auto model = lock_shell_state(*shell);
    const auto* downloading = std::get_if<update_status::Downloading>(&model->update_status);
    // Test and write share one lock, so the download cannot end between them. The version test
    // keeps a late chunk of one build from overwriting the status of another.
    if (progress.ended || !downloading || downloading->version != version) return;
    model->update_status = update_status::Downloading{version, percent};
  }
  publish_updates(shell);
  bool emit = false;
  {
    // The lock was released for publish_updates, so the notice may have changed meanwhile and is
    // looked at again. `emit` carries the window flag out, so the page state is emitted without
    // the lock.
    auto model = lock_shell_state(*shell);
    if (model->current_notice && model->current_notice->has_progress) {
      model->current_notice->progress = percent;
      emit = model->notice_window_shown;
    }
  }
  if (emit) emit_page_state(*shell, "notice");
  show_update_notice(shell);
}

Task<updater::DownloadResult> fetch_build(ShellRef shell, updater::UpdaterConfig config,
                                          updater::UpdateRecord record,
                                          std::filesystem::path target,
                                          std::shared_ptr<Progress> progress) {
  const UpdateTiming timing = update_timing(*shell);
  config.stall_limit = timing.stall_limit;
  config.download_limit = timing.download_limit;
  // Copied out because `record` is moved into the download while the chunk handler still needs the
  // version.
  const std::string version = record.version;
  updater::ChunkHandler on_chunk = [shell, progress, version](std::size_t length,
                                                              std::optional<std::uint64_t> total) {
    std::optional<std::uint8_t> percent;
    {
      std::lock_guard lock(progress->mutex);
      percent = progress->percent.on_chunk(length, total);
    }
    // The progress mutex is already released here, so it is never held together with the shell
    // state lock that publish_percent takes.
    if (percent) publish_percent(shell, *progress, version, *percent);
  };
  co_return co_await updater::download_update(shell->app.blocking_executor, std::move(config),
                                              std::move(record), std::move(target),
                                              std::move(on_chunk), shell->update_transfers);
}

}  // namespace

namespace detail {

Task<UpdateStatus> download_app_update(ShellRef shell, updater::UpdateRecord record,
                                       bool prerelease) {
  // A copy of its own, because the failure path moves `record` away and still needs the version
  // afterwards.
  const std::string version = record.version;
  show_download_notice(shell, update_status::Downloading{version, 0});
  auto progress = std::make_shared<Progress>();
  updater::DownloadResult build;
  // A setup failure is turned into a download error, so it takes the same path below as a failed
  // transfer: usage event, stored record and failure notice.
  if (auto setup = updater_setup(*shell); !setup) {
    build = std::unexpected(
        updater::updater_error(UpdaterError::Kind::Other, update_status_message(setup.error())));
  } else {
    updater::UpdaterConfig config = setup->config(prerelease);
    // `record` is passed as a copy: success stores it beside the build, and failure stores it for
    // another try.
    build = co_await fetch_build(shell, std::move(config), record, setup->install_target, progress);
  }
  {
    auto model = lock_shell_state(*shell);
    // A chunk worth 99 percent that waits for this lock finds `ended` true afterwards and returns,
    // so it cannot overwrite Ready or DownloadFailed.
    progress->ended = true;
  }

  if (build) {
    logs::shell_updates()->info("Tessellon {} downloaded; installs on restart or quit", version);
    // An older downloaded build, replaced, takes its file with it.
    lock_shell_state(*shell)->downloaded_update = DownloadedUpdate{record, std::move(*build)};
    // Comes after the build is stored, since install_update_and_restart returns false when it
    // finds none.
    add_restart_item(shell);
    UpdateStatus ready = update_status::Ready{version};
    show_download_notice(shell, ready);
    co_return ready;
  }
  // Ended because the app quits: nothing to report, nothing to offer again.
  if (shell->update_transfers->aborted()) co_return update_status_snapshot(*shell);
  record_usage(*shell, telemetry::UpdateFailed{shell->app.package_version, version,
                                               updater_error_code(build.error())});
  // "Try again" downloads it without asking the feed.
  lock_shell_state(*shell)->available_update = AvailableUpdate{std::move(record), prerelease};
  UpdateStatus failed = update_status::DownloadFailed{version, build.error().message};
  show_download_notice(shell, failed);
  co_return failed;
}

Task<bool> install_update_and_restart(ShellRef shell) {
  // Takes the build and empties the slot under one lock, so of two calls only one gets it and the
  // other returns false.
  auto update = std::exchange(lock_shell_state(*shell)->downloaded_update, std::nullopt);
  if (!update) co_return false;
  // Holding `update` by reference works because the coroutine keeps it alive while it waits for
  // the blocking call.
  auto install = [&update] { return updater::install_build(update->build.get(), kMakerSiteLabel); };
  auto installed = co_await run_blocking(shell->app.blocking_executor, install);
  if (installed) {
    logs::shell_updates()->info("restarting into Tessellon {}", update->update.version);
    request_app_restart(*shell, *installed);
    co_return true;
  }
  // The download was good; only the install failed. The status stays, the build is gone (its
  // file with it) and the next check starts afresh.
  const std::string version = update->update.version;
  // Destroys the record along with the build, which is why `version` was copied first.
  update.reset();
  logs::shell_updates()->error("could not install Tessellon {}: {}", version,
                               installed.error().message);
  record_usage(*shell, telemetry::UpdateFailed{shell->app.package_version, version,
                                               updater_error_code(installed.error())});
  show_app_notice(shell, install_failed_notice(version, installed.error().message));
  // False also means there was no build to install; only a failed install logs, records and shows
  // a notice.
  co_return false;
}

Task<void> hold_or_restart_task(ShellRef shell) {
  std::optional<std::string> version;
  {
    auto model = lock_shell_state(*shell);
    // Only the version is copied; the build stays in the shell state while the agents are listed,
    // so a held restart can still find it later.
    if (model->downloaded_update) version = model->downloaded_update->update.version;
  }
  if (!version) co_return;
  std::optional<cli::DesktopAgents> agents = co_await list_running_agents(shell);
  // A missing list counts like an empty one and the restart goes ahead; it takes at least one
  // running agent to hold it.
  if (!agents || agents->running.empty()) {
    co_await shell::install_update_and_restart(shell);
    co_return;
  }
  logs::shell_updates()->info("restart into Tessellon {} held: {} agents run in the local service",
                              *version, agents->running.size());
  // Moves the list away, so its size has to be logged first.
  start_agents_hold(shell, agents_hold::Restart{*version}, std::move(*agents));
}

}  // namespace detail

// Installs on the calling thread and asks for no restart. The build stays with the caller, and of
// install_build's result only an error is passed on.
std::expected<void, UpdaterError> install_downloaded_update(Shell&,
                                                            const DownloadedUpdate& update) {
  auto installed = updater::install_build(update.build.get(), kMakerSiteLabel);
  if (!installed) return std::unexpected(std::move(installed.error()));
  return {};
}

}  // namespace tessellon::shell
