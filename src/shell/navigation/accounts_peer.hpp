#pragma once
// What the rooms below accounts call in them: browser sign-in, sign-out and the account refresh
// (accounts/).

#include <optional>
#include <string>
#include <variant>

#include "runtime/task.hpp"
#include "shell/core/account_types.hpp"
#include "shell/core/shell.hpp"
#include "telemetry/usage_event.hpp"

namespace tessellon::shell {

using telemetry::SignInVia;
using telemetry::SignOutVia;

// Sign-in and sign-out (sign_in.hpp, sign_out.hpp).

// Remembers the request as the one "Try again" repeats, then runs the browser sign-in and
// returns when it has ended. While one runs, only shows its page again.
Task<void> run_sign_in(ShellRef shell, std::optional<std::string> organisation, LoginScreen screen,
                       SignInVia via);
// Checks with the tool whether the pending browser sign-in has landed and finishes it. With
// `throttled` (focus on `main`) it does nothing within 2 s of the previous re-check.
Task<void> recheck_pending_sign_in(ShellRef shell, bool throttled = false);

namespace sign_out_target {
struct Unspecified {
  friend bool operator==(const Unspecified&, const Unspecified&) = default;
};
struct Organisation {
  std::string id;
  friend bool operator==(const Organisation&, const Organisation&) = default;
};
struct All {
  friend bool operator==(const All&, const All&) = default;
};
}  // namespace sign_out_target
using SignOutTarget =
    std::variant<sign_out_target::Unspecified, sign_out_target::Organisation, sign_out_target::All>;
// Signs out of every organisation, after a confirmation (the menu's "All Organisations…").
Task<void> run_sign_out_all(ShellRef shell, SignOutVia via);

// Signs out after a confirmation. An organisation id names one sign-in; none means the page's
// organisation (with `use_page_organisation`) or the only sign-in there is.
Task<void> run_sign_out(ShellRef shell, std::optional<std::string> organisation,
                        bool use_page_organisation, SignOutVia via);
// The same with the whole target, which can also be every sign-in.
Task<void> run_sign_out(ShellRef shell, SignOutTarget target, bool use_page_organisation,
                        SignOutVia via);

// Reads the signed-in organisations again; `force` skips the throttle.
Task<void> refresh_account(ShellRef shell, bool force);
// Spawns the throttled account refresh and returns at once.
void refresh_account_task(const ShellRef& shell);

}  // namespace tessellon::shell
