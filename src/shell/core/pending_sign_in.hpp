#pragma once
// The browser sign-in in progress, as the shell's model holds it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/channels.hpp"
#include "shell/core/main_requests.hpp"
#include "telemetry/usage_event.hpp"

namespace tessellon::shell {

// The browser sign-in in progress. Firing `cancel` ends it as cancelled; dropping it without
// firing cancels nothing.
struct PendingSignIn {
  std::vector<std::string> organisations_before;  // the ids signed in when it started
  std::optional<std::string> authorize_url;       // the last one the tool reported
  std::chrono::steady_clock::time_point started_at;
  std::uint64_t id = 0;  // from the model's `sign_in_counter`
  OneShotSender cancel;
  telemetry::SignInVia via = telemetry::SignInVia::AppMenu;
  // The user's last ask for it: its landing gives way to what the user asked for after.
  UserRequestMark asked;
};

}  // namespace tessellon::shell
