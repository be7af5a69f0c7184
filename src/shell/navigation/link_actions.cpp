/*
 * Carries out links and outgoing addresses. A link from a page in `main` enters through
 * `dispatch_link`, one from the desktop through `handle_app_link`; both spawn `run_link_action`,
 * whose gates refuse the link, queue it until boot is ready, or pass it to `act`, which picks the
 * work by link type. Addresses for the system browser take another path: `hand_off` judges those a
 * page navigated to, `open_in_browser` checks those given as text, and both end in the window
 * host's `open_external`. The boot phase, the link queue and what `main` shows are read under the
 * shell state lock, which is released before any wait.
 */
#include "shell/navigation/link_actions.hpp"

#include <fmt/ranges.h>

#include <chrono>

#include "shell/navigation/accounts_peer.hpp"
#include "shell/navigation/connections_peer.hpp"
#include "shell/navigation/hosted_handoff.hpp"
#include "shell/navigation/main_window.hpp"
#include "shell/navigation/navigation.hpp"
#include "shell/navigation/navigation_host.hpp"
#include "shell/navigation/updates_peer.hpp"
#include "util/json_reader.hpp"
#include "util/log_targets.hpp"
#include "util/logging.hpp"

namespace tessellon::shell {
namespace {

namespace al = app_link;
namespace lt = link_target;
using telemetry::CtaClicked;
using telemetry::CtaKind;
using telemetry::CtaPlacement;
using telemetry::SpaceSwitched;
using telemetry::SpaceVia;

// A link queued before boot runs as `Deferred`, so it counts as coming from the desktop here even
// when a page sent it.
bool from_desktop(LinkSender sender) {
  return sender == LinkSender::DeepLink || sender == LinkSender::Deferred;
}

// `CheckUpdates` runs only for This machine's workbench page, once boot is ready.
bool update_check_allowed(Shell& shell, LinkSender sender) {
  bool ready = false;
  MainSpace space = MainSpace::ShellPage;
  {
    // Both values are copied under one lock, which ends before the window host and `nav` are
    // asked.
    auto model = lock_shell_state(shell);
    ready = model->boot_phase == BootPhase::Ready;
    space = model->main_space;
  }
  if (!ready || space != MainSpace::LocalWorkbench || !is_page_sender(sender)) return false;
  WindowHost* host = window_host(shell);
  if (host == nullptr || !host->has_window("main")) return false;
  const auto current = host->current_address("main");
  if (!current) return false;
  const auto local = shell.nav.read()->local_origin;
  // `main_space` turns to `LocalWorkbench` before the load starts, so the address `main` really
  // shows must match the local origin too.
  return local && same_origin(*current, *local);
}

// `AuthDone` is not among these, so the distant-workbench gate lets it through.
bool is_sign_in_or_hosted(const AppLink& link) {
  return std::holds_alternative<al::Crew>(link) || std::holds_alternative<al::AuthLogin>(link) ||
         std::holds_alternative<al::AuthLogout>(link);
}

// Checks no gates itself: `run_link_action_impl` must have applied them and seen boot ready.
// `link` is the coroutine's own copy, so the pointers into it stay valid across the waits.
Task<void> act(AppLink link, ShellRef shell, LinkSender sender, MainAsk ask) {
  if (auto* open = std::get_if<al::Open>(&link)) {
    // Read before the load, because `load_workbench` sets `main_space` to `LocalWorkbench` and the
    // switch could no longer be told.
    const bool elsewhere = lock_shell_state(*shell)->main_space != MainSpace::LocalWorkbench;
    if (elsewhere && sender != LinkSender::Deferred) {
      record_usage(*shell,
                   SpaceSwitched{is_page_sender(sender) ? SpaceVia::HostLink : SpaceVia::DeepLink});
    }
    std::optional<std::string> route = std::move(open->path);
    co_await load_workbench(shell, std::move(route), ask);
  } else if (std::holds_alternative<al::Local>(link)) {
    // Comes before the workbench is shown, so that the current context is already This machine. A
    // page's link leaves the connection to another machine as it is.
    if (from_desktop(sender)) switch_to_this_machine(shell);
    // Stays empty for a `Deferred` link, which therefore records no switch.
    std::optional<SpaceVia> via;
    if (is_page_sender(sender)) via = SpaceVia::HostLink;
    if (sender == LinkSender::DeepLink) via = SpaceVia::DeepLink;
    co_await show_current_workbench(shell, via, ask);
  } else if (auto* crew = std::get_if<al::Crew>(&link)) {
    if (from_desktop(sender)) {
      record_usage(*shell, CtaClicked{CtaKind::ManageOnWeb, CtaPlacement::DeepLink});
    }
    co_await web_link_task(shell, std::move(crew->organization_id), std::move(crew->path),
                           is_page_sender(sender), ask);
  } else if (auto* login = std::get_if<al::AuthLogin>(&link)) {
    if (from_desktop(sender)) {
      record_usage(*shell, CtaClicked{CtaKind::SignIn, CtaPlacement::DeepLink});
    }
    std::optional<std::string> organisation = std::move(login->organization_id);
    // A `Deferred` sign-in is reported as `DeepLink`, like one straight from the desktop.
    const SignInVia via = is_page_sender(sender) ? SignInVia::SignInScreen : SignInVia::DeepLink;
    co_await run_sign_in(shell, std::move(organisation), login->screen, via);
  } else if (std::holds_alternative<al::AuthLogout>(link)) {
    const bool page = is_page_sender(sender);
    std::optional<std::string> none;
    co_await run_sign_out(shell, std::move(none), page,
                          page ? SignOutVia::HostLink : SignOutVia::DeepLink);
  } else if (std::holds_alternative<al::AuthDone>(link)) {
    co_await recheck_pending_sign_in(shell);
  } else if (std::holds_alternative<al::CheckUpdates>(link)) {
    co_await run_update_check(shell, UpdateCheckMode::Check);
  } else {
    // ConnectionsManage and Connect: the connection code carries them out.
    co_await handle_connection_link(shell, std::move(link), sender, ask);
  }
}

}  // namespace

// Only `Stay` returns true. Every other target stops the navigation, and its work, if any, goes on
// apart from it: a link runs in its own task, with the sender judged by the page `main` shows at
// this moment.
bool dispatch_link(const ShellRef& shell, const LinkTarget& target, const Url& address,
                   HandoffAsk ask, MainAsk who) {
  if (std::holds_alternative<lt::Stay>(target)) return true;
  if (const auto* app = std::get_if<lt::App>(&target)) {
    link_action_task(shell, app->link, sender_from_main_page(main_page_kind(*shell)), who);
  } else if (std::holds_alternative<lt::External>(target)) {
    hand_off(*shell, address, ask);
  } else if (const auto* blocked = std::get_if<lt::Blocked>(&target)) {
    logs::shell()->warn("blocked {}: {}", link_origin_text(address), blocked->reason);
  }
  return false;
}

namespace {

// Expects an address that has already passed `judge_handoff` or `desktop_address`; it only logs
// the dropped fields and opens what is left.
void open_desktop_address(Shell& shell, const DesktopAddress& address) {
  if (!address.dropped.empty()) {
    logs::shell()->warn("left out the fields {} of a mail address",
                        fmt::join(address.dropped, ", "));
  }
  WindowHost* host = window_host(shell);
  if (host == nullptr) {
    logs::shell()->error("could not open the browser: {}", "no desktop to open it with");
    return;
  }
  if (auto opened = host->open_external(address.address); !opened) {
    logs::shell()->error("could not open the browser: {}", opened.error());
  }
}

}  // namespace

void hand_off(Shell& shell, const Url& address, HandoffAsk ask) {
  std::expected<DesktopAddress, std::string> judged;
  {
    // `last_desktop_handoff` is judged under the write lock, so two hand-offs are not weighed at
    // the same time. The lock ends before the desktop is called.
    auto nav = shell.nav.write();
    judged =
        judge_handoff(address, ask, std::chrono::steady_clock::now(), nav->last_desktop_handoff);
  }
  if (!judged) {
    logs::shell()->warn("blocked {}: {}", link_origin_text(address), judged.error());
    return;
  }
  open_desktop_address(shell, *judged);
}

// Takes no `HandoffAsk` and leaves `last_desktop_handoff` alone: only the address itself decides.
void open_in_browser(Shell& shell, const std::string& address) {
  const auto url = parse_url(address);
  if (!url) {
    logs::shell()->error("could not open the browser: {}", "not an address");
    return;
  }
  auto checked = desktop_address(*url);
  if (!checked) {
    logs::shell()->error("could not open the browser: {} ({})", checked.error(),
                         link_origin_text(*url));
    return;
  }
  open_desktop_address(shell, *checked);
}

void on_deep_link_event(const ShellRef& shell, std::string_view payload) {
  const auto parsed = util::parse_json(payload);
  if (!parsed || !parsed->is_array()) return;
  // One element that is not a string drops the whole payload: `["x", 5]` handles nothing, not even
  // the first. An empty array passes and does nothing.
  if (!std::ranges::all_of(*parsed, [](const util::Json& j) { return j.is_string(); })) return;
  for (const auto& text : *parsed) handle_app_link(shell, text.get<std::string>());
}

void handle_app_link(const ShellRef& shell, std::string_view text) {
  auto link = parse_app_link(text);
  if (!link) {
    logs::shell()->warn("ignored a tessellon:// link the app does not know");
    return;
  }
  deep_link_action_task(shell, std::move(*link));
}

// Returns once the task is spawned, without waiting for the link to be carried out; the outcome
// shows only in the log and in `main`.
void link_action_task(const ShellRef& shell, AppLink link, LinkSender sender, MainAsk ask) {
  spawn_detached(shell->app.executor, run_link_action(std::move(link), shell, sender, ask));
}

void deep_link_action_task(const ShellRef& shell, AppLink link) {
  spawn_detached(shell->app.executor,
                 run_link_action(std::move(link), shell, LinkSender::DeepLink, main_ask::User{}));
}

// The refusals come before `main` is brought forward, so a refused link does not raise the window.
// Connection messages leave early too, and neither raise `main` here nor wait in the queue.
Task<void> run_link_action_impl(AppLink link, ShellRef shell, LinkSender sender, MainAsk ask) {
  // The check needs boot to be ready, so an early update link is dropped and never queued.
  if (std::holds_alternative<al::CheckUpdates>(link) && !update_check_allowed(*shell, sender)) {
    logs::shell()->warn("ignored an update-check link outside the local workbench");
    co_return;
  }
  // `workbench_window` gives none when there is no `main` or it shows no workbench; none differs
  // from `DistantWorkbench`, so the link goes on.
  if (is_sign_in_or_hosted(link) && is_page_sender(sender) &&
      workbench_window(*shell) == PageKind::DistantWorkbench) {
    logs::shell()->warn("ignored a sign-in or hosted-pages link from a distant workbench");
    co_return;
  }
  if (is_connection_message(link)) {
    co_await handle_connection_link(shell, std::move(link), sender, ask);
    co_return;
  }
  bring_main_forward(*shell);
  {
    // The phase is tested and the link queued under the same lock, so boot cannot become ready in
    // between and leave the link behind.
    auto model = lock_shell_state(*shell);
    if (model->boot_phase != BootPhase::Ready) {
      // The original sender is replaced, but `ask` is kept, so a page's request without a gesture
      // does not become the user's by waiting.
      model->link_queue.push_back(std::make_shared<const QueuedLink>(
          QueuedLink{std::move(link), LinkSender::Deferred, ask}));
      co_return;
    }
  }
  logs::shell()->info("following {}", describe(link));
  co_await act(std::move(link), shell, sender, ask);
}

// In the hosted workspace the answer is `hosted_organisation` even when that is empty. In any
// other space, the app's own pages included, the last local workbench path decides.
std::optional<std::string> current_context_id(Shell& shell) {
  auto model = lock_shell_state(shell);
  if (model->main_space == MainSpace::HostedWorkspace) return model->hosted_organisation;
  if (model->local_workbench_path) return organisation_from_path(*model->local_workbench_path);
  return std::nullopt;
}

// With organisations A and B, a request for C gives `None` even if the page is in A; no request
// and a page in C gives `Several`. With A alone, that same page gives `One` with A.
SignOutChoice choose_sign_out_target(const std::vector<Organisation>& organisations,
                                     const std::optional<std::string>& requested,
                                     const std::optional<std::string>& page_organisation) {
  // Organisations without an id never match; the first match is returned as a copy, so the
  // caller's list stays whole.
  const auto with_id = [&](const std::string& id) -> std::optional<Organisation> {
    for (const auto& organisation : organisations) {
      if (organisation.id && *organisation.id == id) return organisation;
    }
    return std::nullopt;
  };
  // An unknown requested id does not fall back to the page's or the only organisation, which would
  // sign out one that was not asked for.
  if (requested) {
    if (auto found = with_id(*requested)) return sign_out_choice::One{std::move(*found)};
    return sign_out_choice::None{};
  }
  if (page_organisation) {
    if (auto found = with_id(*page_organisation)) return sign_out_choice::One{std::move(*found)};
  }
  if (organisations.empty()) return sign_out_choice::None{};
  // The only organisation is taken even when it has no id.
  if (organisations.size() == 1) return sign_out_choice::One{organisations.front()};
  return sign_out_choice::Several{};
}

}  // namespace tessellon::shell
