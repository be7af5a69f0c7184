/*
 * Moves the main window between the hosted pages and the workbenches. web_link_task_impl picks an
 * organisation, asks the command-line tool for a web link, checks that it leads to the hosted app
 * and loads it; web_session_handoff reuses that path when a web session ends and falls back to a
 * workbench on later attempts. The flows share the shell's state, which is locked in short blocks
 * that end before any co_await. A request number taken before the tool is asked lets a newer
 * request win over a late answer.
 */
#include "shell/navigation/hosted_handoff.hpp"

#include "cli/cli_error.hpp"
#include "cli/verbs.hpp"
#include "shell/navigation/accounts_peer.hpp"
#include "shell/navigation/app_link.hpp"
#include "shell/navigation/connections_peer.hpp"
#include "shell/navigation/link_actions.hpp"
#include "shell/navigation/navigation.hpp"
#include "shell/navigation/navigation_host.hpp"
#include "shell/notice/notice.hpp"
#include "util/log_targets.hpp"
#include "util/logging.hpp"

namespace tessellon::shell {

// A connection still being made counts as well, so show_current_workbench does not load the local
// workbench while one is under way.
bool has_remote_context(Shell& shell) {
  auto model = lock_shell_state(shell);
  return model->remote_connection.has_value() || model->connecting_id.has_value();
}

std::vector<Organisation> organisations_snapshot(Shell& shell) {
  return lock_shell_state(shell)->organisations;
}

namespace {

constexpr std::string_view kOpeningHosted = "opening the hosted pages";

}  // namespace

Task<void> web_link_task_impl(ShellRef shell, std::optional<std::string> organisation,
                              std::optional<std::string> path, bool from_page, MainAsk ask) {
  // The page's own organisation is offered to the choice only when the link came from a page;
  // otherwise the choice rests on the known organisations and the one named.
  const std::optional<std::string> page_organisation =
      from_page ? current_context_id(*shell) : std::nullopt;
  const SignOutChoice choice =
      choose_sign_out_target(organisations_snapshot(*shell), organisation, page_organisation);
  if (std::holds_alternative<sign_out_choice::Several>(choice)) {
    show_plain_notice(shell, "Open this from an organisation in the workbench.");
    co_return;
  }
  if (std::holds_alternative<sign_out_choice::None>(choice)) {
    show_plain_notice(shell, "Sign in to an organisation first: Tessellon › Sign In…");
    co_return;
  }
  const Organisation chosen = std::get<sign_out_choice::One>(choice).organisation;
  // The user's link holds the app's own loads back while the tool answers.
  const std::optional<std::uint64_t> begun = begin_main_request(*shell, ask, kOpeningHosted);
  // No number means the request may not start, so the tool is not asked at all.
  if (!begun) co_return;
  const std::uint64_t request = *begun;
  // Shared because the check passed to navigate_if captures it too: the hold then outlasts this
  // coroutine for as long as that check is kept.
  const auto hold = std::make_shared<MainRequestHold>(shell, request, ask);
  std::string route(kDefaultWorkspaceRoute);
  // A path that is not a hosted workspace path is not an error; the default route stays in place.
  if (path && is_hosted_workspace_path(*path)) route = *path;

  auto tool = cli_tool(*shell);
  if (!tool) {
    logs::shell()->error("{}", tool.error());
    co_return;
  }
  std::optional<std::string> for_tool = chosen.id;
  auto answer = co_await cli::desktop_web_link(std::move(*tool), route, std::move(for_tool));
  if (!answer) {
    logs::shell()->warn("could not open the hosted pages: {}", cli::cli_error_text(answer.error()));
    co_await refresh_account(shell, true);
    show_plain_notice(shell, fmt::format("Couldn’t open {} on the web. Check your connection and "
                                         "try again.",
                                         chosen.name));
    co_return;
  }
  const auto address = parse_url(answer->url);
  bool on_hosted_app = false;
  // The tool's answer is judged like any other address and must come out as exactly Stay with
  // HostedApp. One that does not parse, or that classifies as external, blocked or another page,
  // leaves the flag false. The read lock on "nav" ends with this block.
  if (address) {
    auto nav = shell->nav.read();
    on_hosted_app =
        classify_link(*address, *nav, true) == LinkTarget{link_target::Stay{PageKind::HostedApp}};
  }
  if (!on_hosted_app) {
    logs::shell()->error("the web link does not point at the hosted app; not opening it");
    show_plain_notice(shell, fmt::format("Couldn’t open {} on the web.", chosen.name));
    co_return;
  }
  {
    // The check and the three writes share one lock, so state belonging to a newer request is not
    // overwritten by this older one. The stored path and organisation are what web_session_handoff
    // later reads to return to the same place.
    auto model = lock_shell_state(*shell);
    // What the user asked for while the tool answered wins over this older request.
    if (!still_newest_main_request(model->main_requests, request, kOpeningHosted)) co_return;
    model->main_space = MainSpace::HostedWorkspace;
    model->hosted_path = route;
    model->hosted_organisation = chosen.id;
  }
  WindowHost* host = window_host(*shell);
  if (host == nullptr || !host->has_window("main")) co_return;
  // Checked again where the load starts: a request the user made after this check must load last.
  auto still_newest = [weak = std::weak_ptr<Shell>(shell), request, hold] {
    // Returns false when the shell is gone or a newer request exists, and the load is then not
    // wanted.
    auto shell = weak.lock();
    return shell && still_newest_main_request(*shell, request, kOpeningHosted);
  };
  if (auto done = host->navigate_if("main", answer->url, std::move(still_newest), ask); !done) {
    logs::shell()->error("could not open the hosted pages: {}", done.error());
  }
}

Task<void> web_session_handoff(ShellRef shell, std::uint8_t attempt) {
  // The app's own way back: it gives way to what the user asks for meanwhile.
  const main_ask::App ask = app_ask_now(*shell);
  // Copied out under the lock, because the calls below suspend and the stored values may change
  // meanwhile.
  std::optional<std::string> organisation;
  std::optional<std::string> path;
  {
    auto model = lock_shell_state(*shell);
    organisation = model->hosted_organisation;
    path = model->hosted_path;
  }
  if (attempt == 0) {
    logs::shell()->info("the web session expired; signing it in again");
    // Asks for the same organisation and path again. Passing false for from_page keeps the page
    // now showing from influencing which organisation is chosen.
    co_await web_link_task(shell, std::move(organisation), std::move(path), false, ask);
  } else if (attempt == 1) {
    logs::shell()->warn("the hosted app refused a fresh handoff: signed out elsewhere");
    std::optional<std::string> name;
    // The name is looked up before refresh_account runs, since the refreshed list may no longer
    // hold an organisation that was signed out. Without a match the notice goes out unnamed.
    if (organisation) {
      for (const auto& known : organisations_snapshot(*shell)) {
        if (known.id == organisation) name = known.name;
      }
    }
    co_await refresh_account(shell, true);
    std::optional<std::string> route = workbench_path(organisation);
    co_await load_workbench(shell, std::move(route), ask);
    show_plain_notice(shell, name ? fmt::format("Signed out of {} elsewhere.", *name)
                                  : std::string("Signed out elsewhere."));
  } else {
    // Later attempts ask for no further web link, which ends the cycle of handoffs. The empty via
    // means this automatic switch is not recorded as usage.
    std::optional<telemetry::SpaceVia> none;
    co_await show_current_workbench(shell, none, ask);
  }
}

void web_session_handoff_task(const ShellRef& shell, std::uint8_t attempt) {
  // The coroutine takes its own ShellRef by value, so it does not depend on the caller's reference
  // after this returns.
  spawn_detached(shell->app.executor, web_session_handoff(shell, attempt));
}

Task<void> show_current_workbench_impl(ShellRef shell, std::optional<telemetry::SpaceVia> via,
                                       MainAsk ask) {
  // Called only after the early returns for a workbench that already shows, so asking for the
  // current space again records nothing.
  const auto record = [&] {
    if (via) record_usage(*shell, telemetry::SpaceSwitched{*via});
  };
  if (has_remote_context(*shell)) {
    std::optional<std::string> distant_path;
    {
      auto model = lock_shell_state(*shell);
      if (model->main_space == MainSpace::DistantWorkbench) co_return;
      distant_path = model->distant_path;
    }
    record();
    bool connected = false;
    bool connection_lost_shows = false;
    {
      auto model = lock_shell_state(*shell);
      connected = model->remote_connection.has_value();
      // With the connection-lost page already showing, no retry is started from here; with any
      // other view and no live connection, the last connection is tried again.
      connection_lost_shows = model->main_space == MainSpace::ShellPage &&
                              std::holds_alternative<view::ConnectionLost>(model->main_view);
    }
    if (connected) {
      co_await show_distant_workbench(shell, std::move(distant_path), ask);
    } else if (!connection_lost_shows) {
      co_await retry_last_connection(shell, ask);
    }
    co_return;
  }
  std::optional<std::string> route;
  {
    auto model = lock_shell_state(*shell);
    if (model->main_space == MainSpace::LocalWorkbench) co_return;
    route = model->local_workbench_path;
  }
  record();
  // The remembered path wins; without one, the route comes from the last context in the settings.
  if (!route) route = workbench_path(settings_snapshot(*shell).last_context);
  co_await load_workbench(shell, std::move(route), ask);
}

}  // namespace tessellon::shell
