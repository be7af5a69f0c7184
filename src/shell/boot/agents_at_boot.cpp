#include "shell/boot/agents_at_boot.hpp"

#include "shell/notice/notice.hpp"
#include "util/semver.hpp"
#include "util/text.hpp"

namespace tessellon::shell {

bool version_is_older(std::string_view a, std::string_view b) {
  auto va = util::parse_semver(util::trim(a));
  auto vb = util::parse_semver(util::trim(b));
  return va && vb && util::compare(*va, *vb) < 0;
}

bool agents_check_due(const std::optional<std::string>& running_version,
                      const std::optional<std::string>& tool_version) {
  return running_version && tool_version && version_is_older(*running_version, *tool_version);
}

Task<void> check_agents_at_boot_impl(ShellRef shell, std::string running_version,
                                     std::string version) {
  // Nothing lists the running agents yet; with no answer the check shows the waiting note,
  // as it does when no agent runs.
  (void)running_version;
  (void)version;
  show_pending_updated_notice(shell);
  co_return;
}

void show_pending_updated_notice(const ShellRef& shell) {
  std::optional<std::string> pending =
      std::exchange(lock_shell_state(*shell)->updated_notice_pending, std::nullopt);
  if (!pending) return;
  const auto* desk = shell->notice_desk.get();
  if (!desk) return;
  (*desk)->show_updated_notice(shell, shell->app.package_version);
}

}  // namespace tessellon::shell
