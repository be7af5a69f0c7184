/*
 * Boot's version comparison and the release of the stored "updated" note; a version that is
 * missing or does not parse makes the check not due, so boot then turns to the note.
 */
#include "shell/boot/agents_at_boot.hpp"

#include "shell/notice/notice.hpp"
#include "util/semver.hpp"
#include "util/text.hpp"

namespace tessellon::shell {

bool version_is_older(std::string_view a, std::string_view b) {
  auto va = util::parse_semver(util::trim(a));
  auto vb = util::parse_semver(util::trim(b));
  if (!va || !vb) return false;
  if (*va == util::Version{} || *vb == util::Version{}) return false;
  return *va < *vb;
}

bool agents_check_due(const std::optional<std::string>& running_version,
                      const std::optional<std::string>& tool_version) {
  return running_version && tool_version && version_is_older(*running_version, *tool_version);
}

void show_pending_updated_notice(const ShellRef& shell) {
  // The exchange empties the stored note under the lock, so a second call finds nothing to show.
  std::optional<std::string> pending =
      std::exchange(lock_shell_state(*shell)->updated_notice_pending, std::nullopt);
  if (!pending) return;
  const auto* desk = shell->notice_desk.get();
  if (!desk) return;
  (*desk)->show_updated_notice(shell, shell->app.package_version);
}

}  // namespace tessellon::shell
