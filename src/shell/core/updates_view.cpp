/*
 * Reads the update part of the shared shell state and turns it into values that a page or a log
 * line can keep. The results are copies, so they do not follow later changes of the state.
 */
#include "shell/core/updates_view.hpp"

namespace tessellon::shell {

namespace {

UpdatesViewStatus view_status(const UpdateStatus& status) {
  namespace in = update_status;
  namespace out = updates_view_status;
  return std::visit(
      [](const auto& s) -> UpdatesViewStatus {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, in::NotConfigured>) return out::NotConfigured{};
        if constexpr (std::is_same_v<T, in::UpToDate>) return out::UpToDate{};
        if constexpr (std::is_same_v<T, in::Available>) return out::Available{s.version};
        if constexpr (std::is_same_v<T, in::Downloading>) {
          return out::Downloading{s.version, s.percent};
        }
        if constexpr (std::is_same_v<T, in::Ready>) return out::Ready{s.version};
        if constexpr (std::is_same_v<T, in::Failed>) return out::Failed{s.message};
        // The version is dropped here; the page gets only the message.
        if constexpr (std::is_same_v<T, in::DownloadFailed>) return out::Failed{s.message};
      },
      status);
}

}  // namespace

// The copy is made while the lock is held.
UpdateStatus update_status_snapshot(Shell& shell) {
  return lock_shell_state(shell)->update_status;
}

std::string check_end_text(Shell& shell, const UpdateStatus& status) {
  // Tested first, so an aborted transfer hides whatever status was passed in.
  if (shell.update_transfers->aborted()) return "cut short by the quit";
  return update_status_text(status);
}

UpdatesView build_updates_view(Shell& shell) {
  UpdatesView view;
  view.app_version = shell.app.package_version;
  // Held to the end of the function, so that the tool's version, the status and the working flag
  // belong to the same moment.
  auto model = lock_shell_state(shell);
  // Until a hello reply is cached, cli_version stays empty.
  if (model->cached_hello) view.cli_version = model->cached_hello->cli.version;
  // This lock lasts for the one statement only.
  view.auto_download = shell.settings.lock()->auto_download_updates;
  view.status = view_status(model->update_status);
  view.working = model->update_working;
  return view;
}

}  // namespace tessellon::shell
