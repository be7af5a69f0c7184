/*
 * Turns the tool's account answers into one list of organisations and carries a change of that
 * list through the shell. `refresh_account_now` limits how often the tool runs and hands its
 * answer to `rebuild_account_menu`, which updates the model, then the navigation state, then the
 * menu, and last moves the page if its organisation is gone. A failed run leaves the stored list
 * as it was.
 */
#include "shell/accounts/account_refresh.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "cli/cli_error.hpp"
#include "cli/verbs.hpp"
#include "shell/accounts/menu_peer.hpp"
#include "shell/navigation/navigation.hpp"
#include "util/logging.hpp"

namespace tessellon::shell {

namespace {

constexpr std::string_view kSpaces = " \t\n\r\f\v";

// Empty text counts as blank too, since the search finds nothing in it.
bool blank(std::string_view text) {
  return text.find_first_not_of(kSpaces) == std::string_view::npos;
}

}  // namespace

std::string organisation_display_name(std::string_view name,
                                      const std::optional<std::string>& fallback) {
  // The name is tested but not trimmed: "  North " comes back with its spaces.
  if (!blank(name)) return std::string(name);
  return fallback.value_or("");
}

std::vector<Organisation> single_organisation(bool signed_in,
                                              const std::optional<std::string>& account,
                                              const std::optional<std::string>& name,
                                              const std::optional<std::string>& id) {
  if (!signed_in) return {};
  // The id only stands in for a blank name and is not stored in the entry. A blank name with id
  // "o1" shows "o1"; with no name at all the id is not looked at and "your organisation" is shown.
  std::string shown = name ? organisation_display_name(*name, id) : std::string();
  if (blank(shown)) shown = "your organisation";
  return {Organisation{std::move(shown), account.value_or(""), std::nullopt}};
}

std::vector<Organisation> organisations_from_whoami(const cli::Whoami& who) {
  // An empty list falls back to the single account fields, so an answer that fills only those
  // still gives an entry when signed in.
  if (who.sign_ins.empty()) {
    std::optional<std::string> email;
    if (who.account) email = who.account->email;
    std::optional<std::string> name;
    std::optional<std::string> id;
    if (who.organization) {
      name = who.organization->name;
      id = who.organization->id;
    }
    return single_organisation(who.signed_in, email, name, id);
  }
  std::vector<Organisation> out;
  for (const auto& entry : who.sign_ins) {
    out.push_back({organisation_display_name(entry.organization.name, entry.organization.id),
                   entry.account.email.value_or(""), entry.organization.id});
  }
  return out;
}

std::vector<Organisation> organisations_from_hello(const cli::AccountSummary& account) {
  // Unlike in `organisations_from_whoami`, only a missing list falls back here. A list that is
  // present but empty gives no organisations, whatever `signed_in` says.
  if (!account.contexts) {
    return single_organisation(account.signed_in, account.email, account.organization);
  }
  std::vector<Organisation> out;
  for (const auto& context : *account.contexts) {
    out.push_back({organisation_display_name(context.name, context.organization_id), context.email,
                   context.organization_id});
  }
  return out;
}

void rebuild_account_menu(const ShellRef& shell, std::vector<Organisation> organisations) {
  std::optional<std::string> note;
  std::optional<std::string> signed_out_id;
  const bool now_signed_in = !organisations.empty();
  {
    auto model = lock_shell_state(*shell);
    // The model gets a copy, because the new list is compared with the old one below.
    std::vector<Organisation> old = std::exchange(model->organisations, organisations);
    if (model->main_space == MainSpace::HostedWorkspace) {
      if (model->hosted_organisation) {
        const auto& shown = *model->hosted_organisation;
        auto has = [&](const std::vector<Organisation>& list) {
          return std::ranges::find_if(list, [&](const Organisation& o) { return o.id == shown; });
        };
        auto was = has(old);
        // Only the step from listed to not listed counts. With "o2" shown, going from {o1, o2} to
        // {o1} gives the note; the next refresh finds it in neither list and stays quiet.
        if (was != old.end() && has(organisations) == organisations.end()) {
          note = fmt::format("{} was signed out on this computer.", was->name);
          signed_out_id = shown;
        }
      } else if (organisations.empty() && !old.empty()) {
        // With no particular organisation known for the page, only losing the last sign-in
        // matters: going from two to one says nothing.
        note = "This computer was signed out.";
      }
    }
  }
  {
    // The model's lock is released by now, so this function never holds both locks together.
    auto nav = shell->nav.write();
    nav->signed_in = now_signed_in;
    if (!now_signed_in) nav->handoff_pending = false;
  }
  // The menu section is built from the model's list, so the new list must be stored before this
  // call.
  show_account_section(shell);
  if (note) navigate_workbench_task(shell, std::move(*note), std::move(signed_out_id));
}

Task<AccountRefresh> refresh_account_now(ShellRef shell, bool force) {
  {
    auto model = lock_shell_state(*shell);
    const auto now = std::chrono::steady_clock::now();
    // With the last refresh at 10 s, a call at 12 s answers from the stored list and one at 13 s
    // runs the tool.
    if (!force && model->last_account_refresh &&
        now - *model->last_account_refresh < std::chrono::seconds(3)) {
      co_return model->organisations.empty() ? AccountRefresh::NotSignedIn
                                             : AccountRefresh::SignedIn;
    }
    // Stamped before the tool runs, so calls that come while it is still working are held off too,
    // and so are those soon after a failure. The block ends here to drop the lock before the
    // co_await.
    model->last_account_refresh = now;
  }
  auto tool = cli_tool(*shell);
  if (!tool) co_return AccountRefresh::Unknown;
  auto who = co_await cli::whoami(std::move(*tool));
  if (!who) {
    logging::get("tessellon_desktop_lib::shell")
        ->warn("whoami: {}", cli::cli_error_text(who.error()));
    co_return AccountRefresh::Unknown;
  }
  auto organisations = organisations_from_whoami(*who);
  // Read before the list is moved away on the next line.
  const bool signed_in = !organisations.empty();
  rebuild_account_menu(shell, std::move(organisations));
  co_return signed_in ? AccountRefresh::SignedIn : AccountRefresh::NotSignedIn;
}

Task<void> refresh_account(ShellRef shell, bool force) {
  // Drops the answer, which gives `spawn_detached` a task without a result.
  co_await refresh_account_now(std::move(shell), force);
}

void refresh_account_task(const ShellRef& shell) {
  // The task runs on after this function returns, so it gets a `ShellRef` of its own instead of
  // the caller's reference.
  ShellRef owner = shell;
  spawn_detached(shell->app.executor, refresh_account(std::move(owner), false));
}

}  // namespace tessellon::shell
