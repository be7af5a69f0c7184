#pragma once
// Which organisations are signed in on this computer, asked of the tool (`whoami`) and kept in
// the model, with a short throttle so page loads and focus changes do not each run the tool.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/account_replies.hpp"
#include "cli/hello_reply.hpp"
#include "runtime/task.hpp"
#include "shell/core/account_types.hpp"
#include "shell/core/shell.hpp"

namespace tessellon::shell {

enum class AccountRefresh { SignedIn, NotSignedIn, Unknown };

// `name` when it holds anything but white space, else the fallback (empty without one).
std::string organisation_display_name(std::string_view name,
                                      const std::optional<std::string>& fallback);
// The one-entry list of an answer without `signIns`, or an empty list when not signed in.
std::vector<Organisation> single_organisation(bool signed_in,
                                              const std::optional<std::string>& account,
                                              const std::optional<std::string>& name,
                                              const std::optional<std::string>& id = std::nullopt);
// The organisations a `whoami` answer lists, in its order.
std::vector<Organisation> organisations_from_whoami(const cli::Whoami& who);

// The organisations of the hello's account: one per context, or, without a context list, the
// one-entry list made from the account itself.
std::vector<Organisation> organisations_from_hello(const cli::AccountSummary& account);

// Stores the new list, updates the hosted-workspace rules' `signed_in`, rebuilds the menu's
// account section, and leads `main` back to This machine's workbench with a note when the
// organisation it showed was signed out.
void rebuild_account_menu(const ShellRef& shell, std::vector<Organisation> organisations);

// Reads the signed-in organisations again; without `force`, a refresh less than 3 s after the
// last one answers from the stored list.
Task<AccountRefresh> refresh_account_now(ShellRef shell, bool force);

}  // namespace tessellon::shell
