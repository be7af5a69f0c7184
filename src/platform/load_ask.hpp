#pragma once
// What a load the app makes for whoever asked brings for the page's downloads: the user's request
// of the app (a menu item, a key, a link handed over) and the app's own give the page its free
// download; a click in a page gives that click's one download, or none once it was spent or past;
// a page's request without a click gives none. The user's and the app's loads are not replaced by
// the page's own navigations.

#include <variant>

#include "desktop/download_gate.hpp"
#include "shell/core/main_requests.hpp"

namespace tessellon::platform {

inline desktop::DownloadGate::LoadCause load_cause(const shell::MainAsk& ask) {
  using Cause = desktop::DownloadGate::LoadCause;
  if (const auto* user = std::get_if<shell::main_ask::User>(&ask)) {
    if (user->in_page) return Cause{.gesture = user->gesture, .asked = true};
    return Cause{.app = true, .asked = true};
  }
  if (std::holds_alternative<shell::main_ask::App>(ask)) return Cause{.app = true, .asked = true};
  return Cause{};
}

}  // namespace tessellon::platform
