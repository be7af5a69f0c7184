/*
 * Decides whether the running build can update itself and gathers what a check or download needs.
 * Both a readable public key and a file of its own to replace are required; if either is absent,
 * updater_setup and start_update_status answer NotConfigured. A finished setup yields the
 * updater's configuration on request, with `prerelease` passed on to choose the feed address.
 * Clearing up old files is separate work, posted to an executor.
 */
#include "shell/updates/updater_setup.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <exception>

#include "shell/boot/tool_locator.hpp"
#include "shell/updates/feed_address.hpp"
#include "updater/self_install.hpp"
#include "updater/updater_key.hpp"
#include "util/file_time.hpp"
#include "util/log_targets.hpp"
#include "util/logging.hpp"

namespace tessellon::shell {

updater::UpdaterConfig UpdaterSetup::config(bool prerelease) const {
  updater::UpdaterConfig config;
  config.endpoint = feed_endpoint(feed_base, prerelease);
  config.key = key;
  config.running_version = running_version;
  config.user_agent = fmt::format("TessellonDesktop/{}", running_version);
  return config;
}

std::expected<UpdaterSetup, UpdateStatus> updater_setup(Shell& shell) {
  auto key = configured_key();
  if (!key) return std::unexpected(UpdateStatus(update_status::NotConfigured{}));
  auto target = updater::self_updating_file();
  if (!target) return std::unexpected(UpdateStatus(update_status::NotConfigured{}));
  // Judging the variable loads libcurl: only a build that can update itself gets this far.
  const char* variable = std::getenv(std::string(kFeedBaseVariable).c_str());
  FeedBase base = feed_base(variable ? std::optional<std::string_view>(variable) : std::nullopt);
  // A warning does not stop the setup: the base that came with it is used.
  if (base.warning) logs::shell_updates()->warn("{}", *base.warning);
  return UpdaterSetup{std::move(base.base), *key, shell.app.package_version, std::move(*target)};
}

std::optional<updater::PublicKey> configured_key() {
  auto resources = app_resource_dir();
  // A missing folder and a missing key text both end quietly in nullopt; only a text that is
  // present but unreadable is logged, again on each call.
  auto text = resources ? updater::configured_key_text(*resources) : std::nullopt;
  if (!text) return std::nullopt;
  auto key = updater::read_public_key(*text);
  if (!key) {
    // A damaged key is no key: the build says it cannot update itself.
    logs::shell_updates()->error("the updater's public key cannot be read: {}", key.error());
    return std::nullopt;
  }
  return *key;
}

UpdateStatus start_update_status() {
  if (configured_key() && updater::self_updating_file()) return update_status::UpToDate{};
  return update_status::NotConfigured{};
}

void remove_leftover_update_files(Executor blocking) {
  // `started` is taken when the job is posted and not when it runs, so the time spent waiting in
  // the queue does not move the limit.
  asio::post(blocking, [started = util::coarse_now()] {
    auto log = logs::shell_updates();
    try {
      const auto target = updater::self_updating_file();
      if (!target) return;
      for (const auto& removed : updater::remove_leftover_builds(*target, started)) {
        log->info("removed an update file a previous run left behind: {}", removed.string());
      }
    } catch (const std::exception& e) {
      log->error("could not remove the update files a previous run left behind: {}", e.what());
    }
  });
}

UpdateTiming update_timing(Shell& shell) {
  return lock_shell_state(shell)->update_timing;
}

std::string update_status_message(const UpdateStatus& status) {
  if (const auto* f = std::get_if<update_status::Failed>(&status)) return f->message;
  if (const auto* d = std::get_if<update_status::DownloadFailed>(&status)) return d->message;
  return update_status_text(status);
}

}  // namespace tessellon::shell
