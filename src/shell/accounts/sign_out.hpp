#pragma once
// Signing out of one organisation or of all of them through the tool's `logout`, after the user
// confirms; also offline (the tool then only forgets the sign-in here). Afterwards `main` leaves
// the hosted workspace of an organisation that was signed out, and the hosted app's cookies go
// once no sign-in is left.

#include <string>
#include <string_view>
#include <variant>

#include "cli/verbs.hpp"
#include "runtime/task.hpp"
#include "shell/navigation/accounts_peer.hpp"

namespace tessellon::shell {

inline constexpr std::string_view kChooseSignOut =
    "Choose the organisation in Tessellon \u203a Sign Out.";
inline constexpr std::string_view kSignOutFailedTitle = "Couldn\u2019t sign out";

// What will be signed out once the request is resolved.
namespace resolved_sign_out {
struct Organisation {
  std::string id;
  friend bool operator==(const Organisation&, const Organisation&) = default;
};
// The one entry of an account that names no organisation.
struct Unnamed {
  friend bool operator==(const Unnamed&, const Unnamed&) = default;
};
struct All {
  friend bool operator==(const All&, const All&) = default;
};
}  // namespace resolved_sign_out
using ResolvedSignOut = std::variant<resolved_sign_out::Organisation, resolved_sign_out::Unnamed,
                                     resolved_sign_out::All>;

struct SignOutQuestion {
  std::string title;
  std::string message;
  friend bool operator==(const SignOutQuestion&, const SignOutQuestion&) = default;
};
// The confirmation's words; `name` is the organisation's name (unused for All).
SignOutQuestion sign_out_question(const ResolvedSignOut& target, std::string_view name);
cli::LogoutTarget logout_target(const ResolvedSignOut& target);

Task<void> run_sign_out_impl(ShellRef shell, SignOutTarget target, bool use_page_organisation,
                             SignOutVia via);

}  // namespace tessellon::shell
