#pragma once
// What an activated menu item does, decided from its id and whether boot is ready, as plain
// data: the desktop layer carries the action out. Items that need the tool or the local service
// do nothing before boot is ready.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tessellon::shell {

namespace menu_action {
struct Nothing {};
struct SignIn {};
struct SignOut {
  std::optional<std::string> organisation;  // none: no particular organisation
};
struct SignOutAll {};
struct CheckUpdates {};
struct RestartIntoUpdate {};
struct Connect {
  std::string connection;  // "local" is This machine
};
// Before boot, a chosen connection only puts the check marks back.
struct RestoreConnectionMarks {};
struct Reload {};
struct Zoom {
  bool relative = false;
  double step = 0.0;
};
struct OpenSettings {};
struct CliCommand {};
struct OpenFolder {};
struct SpaceLocal {};
struct ManageConnections {};
struct OpenDocs {};
struct WhatsNew {};
struct ShowLogs {};
struct ReportIssue {};
}  // namespace menu_action

using MenuAction =
    std::variant<menu_action::Nothing, menu_action::SignIn, menu_action::SignOut,
                 menu_action::SignOutAll, menu_action::CheckUpdates, menu_action::RestartIntoUpdate,
                 menu_action::Connect, menu_action::RestoreConnectionMarks, menu_action::Reload,
                 menu_action::Zoom, menu_action::OpenSettings, menu_action::CliCommand,
                 menu_action::OpenFolder, menu_action::SpaceLocal, menu_action::ManageConnections,
                 menu_action::OpenDocs, menu_action::WhatsNew, menu_action::ShowLogs,
                 menu_action::ReportIssue>;

MenuAction menu_action_for(std::string_view id, bool boot_ready);

inline constexpr double kMinZoom = 0.5;
inline constexpr double kMaxZoom = 2.0;
// The zoom factor after a step: relative steps add and clamp, the others go back to 1.0.
double next_zoom(double current, const menu_action::Zoom& zoom);

}  // namespace tessellon::shell
