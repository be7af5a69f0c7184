#pragma once
// Signed-in organisations and the browser sign-in in progress.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/channels.hpp"
#include "telemetry/usage_event.hpp"

namespace tessellon::shell {

// One signed-in organisation as the app keeps it.
struct Organisation {
  std::string name;
  std::string account;  // may be empty
  std::optional<std::string> id;
  friend bool operator==(const Organisation&, const Organisation&) = default;
};

// Which screen the browser sign-in opens on.
enum class LoginScreen { None, Signup, Join };

// The organisation and screen of the last sign-in started, repeated by "Try again".
struct SignInRequest {
  std::optional<std::string> organisation;
  LoginScreen screen = LoginScreen::None;
  friend bool operator==(const SignInRequest&, const SignInRequest&) = default;
};

// The browser sign-in in progress. Firing `cancel` ends it as cancelled; dropping it without
// firing cancels nothing.
struct PendingSignIn {
  std::vector<std::string> organisations_before;  // the ids signed in when it started
  std::optional<std::string> authorize_url;       // the last one the tool reported
  std::chrono::steady_clock::time_point started_at;
  std::uint64_t id = 0;  // from the model's `sign_in_counter`
  OneShotSender cancel;
  telemetry::SignInVia via = telemetry::SignInVia::AppMenu;
};

}  // namespace tessellon::shell
