/*
 * Writes a settings snapshot on the blocking executor and turns a failed write into a log line and
 * an app notice. The save task passes its result straight to report_settings_save, on whichever
 * thread ran it.
 */
#include "shell/notice/settings_save_report.hpp"

#include <fmt/format.h>

#include "shell/notice/notice.hpp"
#include "shell/notice/notice_rules.hpp"
#include "util/logging.hpp"

namespace tessellon::shell {

void report_settings_save(Shell& shell, const std::expected<void, std::error_code>& saved,
                          spdlog::level::level_enum level) {
  if (saved) return;
  const std::string path = shell.settings_path.string();
  logging::get("tessellon_desktop_lib::shell")
      ->log(level, "could not save {}: {}", path, saved.error().message());
  Notice notice = new_notice(std::string(kSettingsNotSavedTitle));
  notice.body = fmt::format("Tessellon couldn\u2019t write {}: {}. The change lasts until Tessellon quits.",
                            path, saved.error().message());
  notice.danger = true;
  notice.before_boot = true;
  // shared_from_this needs a Shell that a shared_ptr already owns.
  show_app_notice(shell.shared_from_this(), std::move(notice));
}

void save_settings_in_background(const ShellRef& shell, SettingsSnapshot snapshot,
                                 spdlog::level::level_enum level) {
  // The task owns its snapshot and its shell reference, because it may run after this function has
  // returned.
  auto save = [shell, snapshot = std::move(snapshot), level] {
    try {
      report_settings_save(*shell, shell->settings_file->save(snapshot), level);
    } catch (const std::exception& e) {
      // Nothing may escape into the pool's thread.
      logging::get("tessellon_desktop_lib::shell")
          ->error("could not save {}: {}", shell->settings_path.string(), e.what());
    }
  };
  // Without an executor the save runs right here, and the caller waits for the disk.
  if (!shell->app.blocking_executor) {
    save();
    return;
  }
  asio::post(shell->app.blocking_executor, std::move(save));
}

}  // namespace tessellon::shell
