// The update-required page's "update the app": check, download what is found, install it.

#include <fmt/format.h>

#include "shell/core/maker_links.hpp"
#include "shell/core/updates_view.hpp"
#include "shell/navigation/navigation.hpp"
#include "shell/navigation/updates_peer.hpp"
#include "shell/updates/app_download.hpp"
#include "shell/updates/updater_setup.hpp"
#include "updater/self_install.hpp"

namespace tessellon::shell {
namespace {

void show_app_update_page(Shell& shell, bool working, std::optional<std::string> progress,
                          std::optional<std::string> error) {
  show_shell_page(shell, view::UpdateRequired{.variant = view::UpdateRequired::Variant::App,
                                              .working = working,
                                              .progress = std::move(progress),
                                              .error = std::move(error)});
}

}  // namespace

namespace detail {

Task<void> update_app(ShellRef shell) {
  // Shown before the first await, so the page is in its working state from the start of the check.
  show_app_update_page(*shell, true, "Checking for a newer app…", std::nullopt);
  // Check mode counts as a request by the user: run_update_check notes the wish, so a build that
  // is found gets downloaded even with automatic downloads off. That is why Ready, not Available,
  // is the result that leads to an install here.
  UpdateStatus status = co_await shell::run_update_check(shell, UpdateCheckMode::Check);
  std::string error;
  if (const auto* ready = std::get_if<update_status::Ready>(&status)) {
    const std::string version = ready->version;
    // On success the task ends without touching the page, which stays in its working state.
    if (co_await shell::install_update_and_restart(shell)) co_return;
    // The install failed: the page says so instead of working forever.
    error = fmt::format("Tessellon {} couldn’t be installed. Download the latest from {}.", version,
                        kMakerSiteLabel);
  } else if (std::holds_alternative<update_status::NotConfigured>(status)) {
    error = updater::cannot_update_itself_text(kMakerSiteLabel);
  } else if (const auto* f = std::get_if<update_status::Failed>(&status)) {
    // The check's own message goes on the page as it is, for example the timeout text.
    error = f->message;
  } else if (const auto* d = std::get_if<update_status::DownloadFailed>(&status)) {
    error = d->message;
  } else {
    error =
        fmt::format("No newer app is available yet. Download the latest from {}.", kMakerSiteLabel);
  }
  // Each path that did not install ends here, with the working state off and the progress text
  // gone, so the error is what remains.
  show_app_update_page(*shell, false, std::nullopt, std::move(error));
}

}  // namespace detail

}  // namespace tessellon::shell
