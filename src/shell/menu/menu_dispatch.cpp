/*
 * Maps a menu item's id to a MenuAction value without carrying anything out. menu_action_for()
 * tests the two prefixed id families first, then the exact ids, and falls to Nothing for an
 * unknown id. The zoom actions it returns hold only a step or a reset; next_zoom() turns that into
 * a factor.
 */
#include "shell/menu/menu_dispatch.hpp"

#include <algorithm>

#include "shell/menu/menu_model.hpp"

namespace tessellon::shell {

MenuAction menu_action_for(std::string_view id, bool boot_ready) {
  namespace a = menu_action;
  auto gated = [&](MenuAction action) -> MenuAction {
    return boot_ready ? std::move(action) : MenuAction{a::Nothing{}};
  };
  // Prefix tests run first, so an exact id that began with either prefix would be caught here and
  // never reach its own line below.
  if (id.starts_with(menu_id::kSignOutPrefix)) {
    std::string rest(id.substr(menu_id::kSignOutPrefix.size()));
    std::optional<std::string> organisation;
    // A bare prefix means an organisation without an id, as sign_out_id() builds it.
    if (!rest.empty()) organisation = std::move(rest);
    return gated(a::SignOut{std::move(organisation)});
  }
  if (id.starts_with(menu_id::kConnectPrefix)) {
    if (!boot_ready) return a::RestoreConnectionMarks{};
    return a::Connect{std::string(id.substr(menu_id::kConnectPrefix.size()))};
  }
  if (id == menu_id::kAuth) return gated(a::SignIn{});
  if (id == menu_id::kSignOutAll) return gated(a::SignOutAll{});
  if (id == menu_id::kOpenFolder) return gated(a::OpenFolder{});
  if (id == menu_id::kSpaceLocal) return gated(a::SpaceLocal{});
  if (id == menu_id::kCheckUpdates) return a::CheckUpdates{};
  if (id == menu_id::kRestartToUpdate) return a::RestartIntoUpdate{};
  if (id == menu_id::kReload) return a::Reload{};
  if (id == menu_id::kZoomIn) return a::Zoom{true, 0.1};
  if (id == menu_id::kZoomOut) return a::Zoom{true, -0.1};
  if (id == menu_id::kZoomReset) return a::Zoom{false, 0.0};
  if (id == menu_id::kSettings) return a::OpenSettings{};
  if (id == menu_id::kCliCommand) return a::CliCommand{};
  if (id == menu_id::kManageConnections) return a::ManageConnections{};
  if (id == menu_id::kDocs) return a::OpenDocs{};
  if (id == menu_id::kWhatsNew) return a::WhatsNew{};
  if (id == menu_id::kShowLogs) return a::ShowLogs{};
  if (id == menu_id::kReportIssue) return a::ReportIssue{};
  return a::Nothing{};
}

double next_zoom(double current, const menu_action::Zoom& zoom) {
  if (!zoom.relative) return 1.0;
  // From 1.95 a step of 0.1 stops at 2.0, not 2.05.
  return std::clamp(current + zoom.step, kMinZoom, kMaxZoom);
}

}  // namespace tessellon::shell
