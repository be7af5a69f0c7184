#pragma once
// Browser sign-in through the tool's `login` stream: the pending sign-in with its one-shot
// cancel, the `signing-in` page, the re-check that notices a sign-in the tool has not reported
// yet, and landing in the organisation's workbench. Every sign-in gets a number; whoever ends it
// first takes it out of the model, and any later report of it is dropped.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runtime/task.hpp"
#include "shell/core/account_types.hpp"
#include "shell/core/pending_sign_in.hpp"
#include "shell/core/shell.hpp"

namespace tessellon::shell {

inline constexpr std::string_view kSignInDidNotFinish =
    "The sign-in did not finish. Try again. If it keeps failing, check your connection.";
// A focus re-check within this long of the previous one does nothing.
inline constexpr auto kSignInRecheckThrottle = std::chrono::seconds(2);

// How the login stream ended.
namespace sign_in_outcome {
struct SignedIn {
  std::optional<std::string> organisation;
  friend bool operator==(const SignedIn&, const SignedIn&) = default;
};
struct Failed {
  std::string code;
  std::string message;
  friend bool operator==(const Failed&, const Failed&) = default;
};
}  // namespace sign_in_outcome
using SignInOutcome = std::variant<sign_in_outcome::SignedIn, sign_in_outcome::Failed>;

// The text trimmed, or the fixed text when nothing is left.
std::string sign_in_error_text(std::optional<std::string_view> text);
// The ids of the organisations that have one, in list order.
std::vector<std::string> organisation_ids(const std::vector<Organisation>& organisations);
// The organisation a re-check sees as just signed in: the requested one when it is new, else
// (none requested) the first new id; none when nothing new is there.
std::optional<std::string> newly_signed_in(const std::vector<std::string>& now_ids,
                                           const std::vector<std::string>& before,
                                           const std::optional<std::string>& requested);

// Stores the tool's authorization URL on the pending sign-in with this number and shows it on
// the `signing-in` page; a report of an older sign-in changes nothing.
void set_authorize_url(Shell& shell, std::uint64_t sign_in_id, std::string url);
// Takes the pending sign-in out of the model, only when it has this number, and ends its tool
// run (a `login` left running would wait up to 900 s beside any new sign-in). `landed_early`:
// a re-check saw the organisation before the run reported it.
std::optional<PendingSignIn> take_pending_sign_in(Shell& shell, std::uint64_t sign_in_id,
                                                  bool landed_early = false);

Task<void> run_sign_in_impl(ShellRef shell, std::optional<std::string> organisation,
                            LoginScreen screen, telemetry::SignInVia via);
Task<void> land_after_sign_in_impl(ShellRef shell, std::optional<std::string> organisation,
                                   PendingSignIn pending);
Task<void> recheck_pending_sign_in_impl(ShellRef shell, bool throttled);
Task<void> retry_sign_in_impl(ShellRef shell);
Task<void> cancel_sign_in_impl(ShellRef shell);

// Records the completed sign-in and opens This machine's workbench at the organisation.
inline Task<void> land_after_sign_in(ShellRef shell, std::optional<std::string> organisation,
                                     PendingSignIn pending) {
  return land_after_sign_in_impl(std::move(shell), std::move(organisation), std::move(pending));
}
// The body of `sign_in`: repeats the last sign-in request.
inline Task<void> retry_sign_in(ShellRef shell) {
  return retry_sign_in_impl(std::move(shell));
}
// The body of `cancel_sign_in`: ends the pending sign-in (its tool is killed) and shows This
// machine's workbench again, also when none was pending.
inline Task<void> cancel_sign_in(ShellRef shell) {
  return cancel_sign_in_impl(std::move(shell));
}

}  // namespace tessellon::shell
