#pragma once
// Signed-in organisations and the last sign-in asked for.

#include <cstdint>
#include <optional>
#include <string>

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

}  // namespace tessellon::shell
