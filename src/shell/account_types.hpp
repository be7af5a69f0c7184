#pragma once
// Signed-in organisations and the browser sign-in in progress.

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/channels.hpp"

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

// The browser sign-in in progress. Firing `cancel` ends it as cancelled.
struct PendingSignIn {
  std::uint64_t id = 0;
  OneShotSender cancel;
};

}  // namespace tessellon::shell
