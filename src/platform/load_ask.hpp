#pragma once
// What a load the app makes for whoever asked brings for the page's downloads: the user's request
// (a menu item, a key, a link handed over) and the app's own give the page its free download; a
// click in a page gives that gesture's one download; a page's request without a gesture gives none.

#include <variant>

#include "desktop/download_gate.hpp"
#include "shell/core/main_requests.hpp"

namespace tessellon::platform {

inline desktop::DownloadGate::LoadCause load_cause(const shell::MainAsk& ask) {
  using Cause = desktop::DownloadGate::LoadCause;
  if (const auto* user = std::get_if<shell::main_ask::User>(&ask)) {
    return user->gesture ? Cause{.gesture = user->gesture} : Cause{.app = true};
  }
  if (std::holds_alternative<shell::main_ask::App>(ask)) return Cause{.app = true};
  return Cause{};
}

}  // namespace tessellon::platform
