/*
 * Closes the first run: flips the settings flag, saves a snapshot and sends one usage event,
 * holding neither lock while it saves or reports.
 */
#include "shell/boot/first_run.hpp"

#include "shell/notice/settings_save_report.hpp"
#include "util/logging.hpp"

namespace tessellon::shell {

void finish_first_run(Shell& shell) {
  std::optional<SettingsSnapshot> snapshot;
  {
    auto live = shell.settings.lock();
    if (live->first_run_done) return;
    live->first_run_done = true;
    // Taken after the flag is set and under the same lock, so the saved copy includes the change.
    snapshot = shell.settings_file->snapshot(*live);
  }
  report_settings_save(shell, shell.settings_file->save(*snapshot));

  std::optional<MonoTime> step_started;
  {
    auto model = lock_shell_state(shell);
    // Taking the start time also clears it. Without one, the event goes out with no duration.
    step_started = std::exchange(model->step_started_at, std::nullopt);
  }
  telemetry::AppFirstRunStep event{telemetry::FirstRunStep::Landed, telemetry::StepResult::Ok,
                                   std::nullopt, std::nullopt};
  if (step_started) {
    event.duration = std::chrono::duration_cast<telemetry::Duration>(
        std::chrono::steady_clock::now() - *step_started);
  }
  record_usage(shell, event);
}

}  // namespace tessellon::shell
