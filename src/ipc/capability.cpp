/*
 * Decides whether a page call may go on by testing three things together: the command's name
 * against a sorted table, the window label against a short list, and the origin flag the caller
 * supplies. The two accessors hand out views of the same tables that the check reads.
 */
#include "ipc/capability.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tessellon::ipc {
namespace {

constexpr std::string_view kAllowed[] = {
    "cancel_sign_in",
    "check_for_updates",
    "close_agents",
    "close_settings",
    "connect",
    "dismiss_notice",
    "download_update",
    "fit_notice",
    "init_folder",
    "notice_action",
    "open_folder",
    "open_link",
    "page_state",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|start_dragging",
    "repair",
    "restart_service",
    "restart_to_update",
    "retry_boot",
    "retry_connection",
    "set_telemetry",
    "show_agent",
    "show_logs",
    "sign_in",
    "skip_open_folder",
    "stop_agent",
    "stop_all_agents",
    "update_app",
    "update_cli",
    "update_settings",
    "welcome_continue",
};
// The binary search in check_access() can miss names in an unsorted table, so a name added out of
// byte order stops the build here.
static_assert(std::ranges::is_sorted(kAllowed));

constexpr std::string_view kWindows[] = {"agents", "main", "notice", "settings"};

}  // namespace

std::span<const std::string_view> allowed_commands() { return kAllowed; }
std::span<const std::string_view> capability_windows() { return kWindows; }

std::expected<void, std::string> check_access(std::string_view command, const CallOrigin& origin) {
  const bool known = std::ranges::binary_search(kAllowed, command);
  const bool window = std::ranges::find(kWindows, origin.window) != std::end(kWindows);
  if (known && window && origin.app_origin) return {};
  // One message serves all three failures: `connect` from an unlisted window reads just like an
  // unknown command.
  return std::unexpected(fmt::format("Command {} not allowed by ACL", command));
}

}  // namespace tessellon::ipc
