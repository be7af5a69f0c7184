/*
 * Resolves what a sign-out request means, asks the user, runs the tool's logout and then tidies up
 * the window. The public entry points only build a target; `run_sign_out_impl` does the work for
 * them. Nothing is changed until the user has confirmed and the tool has succeeded, and a failure
 * up to there ends the run with a message. The cleanup then goes in order: leave the hosted page,
 * clear its cookies if no sign-in is left, refresh the account.
 */
#include "shell/accounts/sign_out.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>
#include <vector>

#include "cli/cli_error.hpp"
#include "shell/accounts/account_refresh.hpp"
#include "shell/accounts/web_session_host.hpp"
#include "shell/core/dialog_host.hpp"
#include "shell/navigation/accounts_peer.hpp"
#include "shell/navigation/link_actions.hpp"
#include "shell/navigation/navigation.hpp"
#include "shell/navigation/navigation_host.hpp"
#include "shell/notice/notice.hpp"
#include "util/log_targets.hpp"
#include "util/logging.hpp"

namespace tessellon::shell {
namespace {

namespace rs = resolved_sign_out;

// Leaves the hosted workspace when it shows what was signed out.
Task<void> leave_hosted_workspace(ShellRef shell, ResolvedSignOut target) {
  std::optional<std::string> hosted;
  {
    auto model = lock_shell_state(*shell);
    if (model->main_space != MainSpace::HostedWorkspace) co_return;
    hosted = model->hosted_organisation;
  }
  std::optional<std::string> route;
  if (const auto* one = std::get_if<rs::Organisation>(&target)) {
    // `hosted` may be empty, and an empty optional differs from any id, so a hosted page without a
    // known organisation is left alone here.
    if (hosted != one->id) co_return;
    route = workbench_path(one->id);
  } else {
    // For All and Unnamed there is no id to compare, so whichever hosted workspace is shown gets
    // left.
    route = "/";
  }
  co_await load_workbench(std::move(shell), std::move(route));
}

// The hosted app's session in `main` goes with the last sign-in.
Task<void> clear_hosted_session(ShellRef shell) {
  std::optional<std::string> origin = shell->nav.read()->hosted_origin;
  WindowHost* windows = window_host(*shell);
  WebSessionHost* session = web_session_host(*shell);
  // Without a stored origin, a web session or a `main` window there is nothing to clear, and the
  // sign-out goes on.
  if (!origin || windows == nullptr || session == nullptr || !windows->has_window("main")) {
    co_return;
  }
  std::string label = "main";
  auto cleared = co_await session->clear_site_cookies(std::move(label), std::move(*origin));
  if (cleared) {
    logs::shell_auth()->info("cleared {} hosted-app cookie(s)", *cleared);
  } else {
    // Only logged: the tool has already signed out by now, so a failure here does not undo or stop
    // the rest.
    logs::shell_auth()->warn("could not clear the web session: {}", cleared.error());
  }
}

}  // namespace

SignOutQuestion sign_out_question(const ResolvedSignOut& target, std::string_view name) {
  if (std::holds_alternative<rs::All>(target)) {
    return {"Sign out of all organisations",
            "Sign out of every organisation on this computer? Their projects stay listed under "
            "them, signed out. Your local files are not touched."};
  }
  return {fmt::format("Sign out of {}", name),
          fmt::format("Sign out of {0} on this computer? {0}\u2019s projects stay listed under "
                      "{0}, signed out. Your local files are not touched.",
                      name)};
}

cli::LogoutTarget logout_target(const ResolvedSignOut& target) {
  if (const auto* one = std::get_if<rs::Organisation>(&target)) {
    return cli::logout_target::Organization{one->id};
  }
  if (std::holds_alternative<rs::All>(target)) return cli::logout_target::All{};
  // An unnamed entry has no id to pass, so the tool is called without a particular organisation.
  return cli::logout_target::Unspecified{};
}

Task<void> run_sign_out(ShellRef shell, std::optional<std::string> organisation,
                        bool use_page_organisation, SignOutVia via) {
  SignOutTarget target = sign_out_target::Unspecified{};
  // Without an id the target stays Unspecified, and the choice is made later from the list and, if
  // allowed, the page.
  if (organisation) target = sign_out_target::Organisation{std::move(*organisation)};
  return run_sign_out_impl(std::move(shell), std::move(target), use_page_organisation, via);
}

Task<void> run_sign_out(ShellRef shell, SignOutTarget target, bool use_page_organisation,
                        SignOutVia via) {
  return run_sign_out_impl(std::move(shell), std::move(target), use_page_organisation, via);
}

Task<void> run_sign_out_all(ShellRef shell, SignOutVia via) {
  return run_sign_out_impl(std::move(shell), sign_out_target::All{}, false, via);
}

Task<void> run_sign_out_impl(ShellRef shell, SignOutTarget target, bool use_page_organisation,
                             SignOutVia via) {
  // A copy, because it is used again after several waits: the count below must be the one from
  // before the logout.
  const std::vector<Organisation> organisations = lock_shell_state(*shell)->organisations;
  // All is the starting value and skips the whole choice; `name` then stays empty, which the
  // question for All does not use.
  ResolvedSignOut resolved = rs::All{};
  std::string name;
  if (!std::holds_alternative<sign_out_target::All>(target)) {
    std::optional<std::string> requested;
    if (auto* one = std::get_if<sign_out_target::Organisation>(&target)) requested = one->id;
    std::optional<std::string> page_organisation;
    if (use_page_organisation) page_organisation = current_context_id(*shell);
    SignOutChoice choice = choose_sign_out_target(organisations, requested, page_organisation);
    if (std::holds_alternative<sign_out_choice::None>(choice)) {
      logs::shell_auth()->info("sign-out asked for, but no such sign-in");
      co_return;
    }
    if (std::holds_alternative<sign_out_choice::Several>(choice)) {
      show_plain_notice(shell, std::string(kChooseSignOut));
      co_return;
    }
    Organisation chosen = std::get<sign_out_choice::One>(std::move(choice)).organisation;
    if (chosen.id) {
      resolved = rs::Organisation{*chosen.id};
    } else {
      resolved = rs::Unnamed{};
    }
    name = std::move(chosen.name);
  }

  SignOutQuestion question = sign_out_question(resolved, name);
  if (!co_await ask(*shell, std::move(question.title), std::move(question.message),
                    std::string("Sign Out"))) {
    co_return;
  }

  auto tool = cli_tool(*shell);
  if (!tool) {
    co_await show_message(*shell, std::string(kSignOutFailedTitle), std::move(tool.error()));
    co_return;
  }
  auto result = co_await cli::logout(std::move(*tool), logout_target(resolved));
  if (!result) {
    std::string text = cli::cli_error_text(result.error());
    co_await show_message(*shell, std::string(kSignOutFailedTitle), std::move(text));
    co_return;
  }
  // Still a success: the sign-in is gone on this computer, so the cleanup below runs as usual.
  if (!result->remote_revoked)
    logs::shell_auth()->warn("signed out locally; the server was not told (offline?)");
  record_usage(*shell, telemetry::SignedOut{via});

  // Signing out one of two organisations leaves one (2 < 2 is false), so the cookies stay. With a
  // single entry, or for All and Unnamed, they go.
  const bool none_left =
      !std::holds_alternative<rs::Organisation>(resolved) || organisations.size() < 2;
  // Comes before the cookies are cleared, so `main` is moved off the hosted page while its session
  // still exists.
  co_await leave_hosted_workspace(shell, resolved);
  if (none_left) co_await clear_hosted_session(shell);
  co_await refresh_account_now(std::move(shell), true);
}

}  // namespace tessellon::shell
