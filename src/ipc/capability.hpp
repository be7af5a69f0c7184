#pragma once
// The access check every page call passes before the dispatcher sees it: the app's pages, in the
// app's four windows, may call its 29 commands, listen and unlisten, start a window drag and
// toggle maximise. Nothing else, and nothing at all from a page of another origin.

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace tessellon::ipc {

// Where a call came from, as the web view layer knows it (never as the page claims it).
struct CallOrigin {
  std::string_view window;  // the label from our own window map
  bool app_origin = false;  // the calling document is on the app's own origin, top frame
};

// The 33 command names the capability admits, sorted.
std::span<const std::string_view> allowed_commands();

// The app window labels the capability names.
std::span<const std::string_view> capability_windows();

// Allowed, or refused with "Command {} not allowed by ACL".
std::expected<void, std::string> check_access(std::string_view command, const CallOrigin& origin);

}  // namespace tessellon::ipc
