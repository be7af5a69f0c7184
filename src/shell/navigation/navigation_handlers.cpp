/*
 * Decides what happens when `main` or the settings window loads a page, follows a link or asks for
 * a new window. An address is classified against the shared navigation state, and the answer is a
 * step for the engine, a detached task, or both. A committed load sets the page's kind and key;
 * the finished load then records which space and path are shown and follows a route that waited
 * for the entry page. Navigation state goes through `nav` and the rest through the locked shell
 * state, each held for a short scope that ends before a task is started.
 */
#include "shell/navigation/navigation_handlers.hpp"

#include "shell/navigation/accounts_peer.hpp"
#include "shell/navigation/agents_peer.hpp"
#include "shell/navigation/app_link.hpp"
#include "shell/navigation/connections_peer.hpp"
#include "shell/navigation/hosted_handoff.hpp"
#include "shell/navigation/link_actions.hpp"
#include "shell/navigation/navigation.hpp"
#include "shell/navigation/navigation_host.hpp"
#include "shell/navigation/service_origin.hpp"
#include "shell/notice/settings_save_report.hpp"
#include "util/log_targets.hpp"
#include "util/logging.hpp"
#include "util/uuid.hpp"

namespace tessellon::shell {
namespace {

namespace lt = link_target;

constexpr std::string_view kFollowingRoute = "following the entry page's route";

// Without a window host this does nothing, and a failed navigation ends as a warning; callers get
// no result either way.
void navigate_main(Shell& shell, std::string address, MainAsk ask) {
  WindowHost* host = window_host(shell);
  if (host == nullptr) return;
  if (auto done = host->navigate("main", std::move(address), ask); !done) {
    logs::shell()->warn("could not navigate main: {}", done.error());
  }
}

// Navigations are not started from inside a web view's callback.
void navigate_task(const ShellRef& shell, std::string address, MainAsk ask) {
  // The lambda captures nothing and takes its values as parameters, because a coroutine keeps its
  // parameters in its own frame, while captures would be gone with the lambda object once this
  // statement ends.
  spawn_detached(shell->app.executor,
                 [](ShellRef shell, std::string address, MainAsk ask) -> Task<void> {
                   navigate_main(*shell, std::move(address), ask);
                   co_return;
                 }(shell, std::move(address), ask));
}

// The route the entry page waited for, unless a newer request for `main` came meanwhile. The
// request waits until the route's load starts; the load carries who asked for it.
void follow_pending_route_task(const ShellRef& shell, std::string address, std::uint64_t request,
                               MainAsk ask) {
  spawn_detached(
      shell->app.executor,
      [](ShellRef shell, std::string address, std::uint64_t request, MainAsk ask) -> Task<void> {
        // Shared between this coroutine and the `newest` callback, which may outlive it: the hold
        // ends when the last of the two is gone. A shared pointer also keeps the callback
        // copyable, as std::function requires.
        const auto hold = std::make_shared<MainRequestHold>(shell, request, ask);
        if (!still_newest_main_request(*shell, request, kFollowingRoute)) co_return;
        WindowHost* host = window_host(*shell);
        if (host == nullptr) co_return;
        // Asked again when the load would start, since a newer request can arrive after the check
        // above. The shell is reached through a weak pointer, so one that is already gone answers
        // false and nothing loads.
        auto newest = [weak = std::weak_ptr<Shell>(shell), request, hold] {
          auto shell = weak.lock();
          return shell && still_newest_main_request(*shell, request, kFollowingRoute);
        };
        if (auto done = host->navigate_if("main", std::move(address), std::move(newest), ask);
            !done) {
          logs::shell()->warn("could not navigate main: {}", done.error());
        }
      }(shell, std::move(address), request, ask));
}

// A page other than This machine's workbench finished in `main`: the entry page's request no
// longer waits for its route.
void settle_entry_page_request(Shell& shell) {
  // The pending request is settled but stays stored with its route; local_workbench_finished is
  // what takes both out.
  auto model = lock_shell_state(shell);
  if (model->pending_local_request) {
    settle_main_request(model->main_requests, *model->pending_local_request);
  }
}

bool main_exists(Shell& shell) {
  WindowHost* host = window_host(shell);
  return host != nullptr && host->has_window("main");
}

// None for a target other than Stay, so such a target also compares unequal to every PageKind.
std::optional<PageKind> stay_kind(const LinkTarget& target) {
  if (const auto* stay = std::get_if<lt::Stay>(&target)) return stay->kind;
  return std::nullopt;
}

// The read access lasts through the classification, so the origins and `signed_in` come from the
// same state.
LinkTarget classify_with_nav(Shell& shell, const Url& url) {
  auto nav = shell.nav.read();
  return classify_link(url, *nav, nav->signed_in);
}

// The origin of a finished page, as its log line names it.
std::string logged_origin(std::string_view address) {
  const auto origin = parse_origin(address);
  return origin ? origin_text(*origin) : std::string("(no origin)");
}

void load_committed(const ShellRef& shell, std::string_view address) {
  bool minted = false;
  {
    auto nav = shell->nav.write();
    // With `signed_in` passed as false, page_kind cannot answer HostedApp: a hosted page, like the
    // app's own pages, gets NotWorkbenchPage as its key and None as `main_page`.
    const PageKind kind = page_kind(address, *nav, false);
    if (kind == PageKind::LocalWorkbench) {
      // Each commit gets a new key, even a reload of the same address, so the earlier page's key
      // is replaced.
      nav->page_key = util::uuid_v4().simple();
      minted = true;
    } else if (kind == PageKind::DistantWorkbench) {
      nav->page_key = NoPageKey{};
    } else {
      nav->page_key = NotWorkbenchPage{};
    }
    nav->main_page = (kind == PageKind::LocalWorkbench || kind == PageKind::DistantWorkbench)
                         ? kind
                         : PageKind::None;
  }
  if (minted) tell_page_connections(shell);
}

// Either sends `main` on to the waiting route or records where it has arrived. If the entry page
// finishes at "/" while "/o/acme" waits under the newest request, that route's load is started and
// the function returns early. When "/o/acme" finishes, nothing is pending, so the space, the path
// and the organisation "acme" are recorded.
void local_workbench_finished(const ShellRef& shell, const Url& url) {
  const std::string& path = url.path;
  std::optional<std::string> pending;
  std::optional<std::uint64_t> request;
  MainAsk ask;
  bool newest = false;
  {
    // Route, request and asker are taken out under one lock, so they belong together and the next
    // finished load finds none of them.
    auto model = lock_shell_state(*shell);
    pending = std::exchange(model->pending_local_route, std::nullopt);
    request = std::exchange(model->pending_local_request, std::nullopt);
    ask = std::exchange(model->pending_local_ask, MainAsk{});
    newest = request &&
             (!pending || still_newest_main_request(model->main_requests, *request, kFollowingRoute));
  }
  // `path` carries no query, so a waiting "/o/acme?view=list" differs from "/o/acme" and is
  // loaded. This cannot loop, as the pending values were emptied above.
  if (pending && newest && *pending != path) {
    if (auto target = join_url(url.text, *pending); target && main_exists(*shell)) {
      follow_pending_route_task(shell, std::move(*target), *request, ask);
      return;
    }
  }
  // No route to follow: the request that went through the entry page is done.
  if (request) settle_main_request(lock_shell_state(*shell)->main_requests, *request);
  {
    auto model = lock_shell_state(*shell);
    model->main_space = MainSpace::LocalWorkbench;
    // The space changes in any case, but a path that is no valid route leaves the last good one in
    // place.
    if (validate_workbench_route(path)) model->local_workbench_path = path;
  }
  logs::shell()->info("main finished loading This machine's workbench at {}",
                      logged_origin(url.text));
  // A path outside "/o/" gives none, so arriving at "/" clears a remembered organisation. The
  // comparison avoids a save on loads that change nothing.
  auto organisation = organisation_from_path(path);
  if (organisation != settings_snapshot(*shell).last_context) {
    // A page-load handler: the main thread hands the save to the blocking pool.
    change_settings_in_background(shell, [&](Settings& s) { s.last_context = organisation; });
  }
  // The flag is cleared as it is read, so the dock opens once per request; if `main` is gone by
  // now, the request is dropped.
  const bool dock = std::exchange(lock_shell_state(*shell)->agent_dock_pending, false);
  if (dock && main_exists(*shell)) open_agent_dock_task(shell);
  refresh_account_task(shell);
}

void load_finished(const ShellRef& shell, std::string_view address) {
  const auto url = parse_url(address);
  if (!url) return;
  const auto kind = stay_kind(classify_with_nav(*shell, *url));
  // Holds for an empty `kind` too, so a page outside the known origins also releases the request.
  if (kind != PageKind::LocalWorkbench) settle_entry_page_request(*shell);
  if (kind == PageKind::HostedApp) {
    // These pages leave handoff_pending set: if a handoff ends at the sign-in page again,
    // on_navigation can tell that one was already tried. Another hosted page clears the flag.
    if (url->path.starts_with("/cli/handoff") || url->path == "/login") return;
    shell->nav.write()->handoff_pending = false;
    {
      auto model = lock_shell_state(*shell);
      model->main_space = MainSpace::HostedWorkspace;
      if (is_hosted_workspace_path(url->path)) model->hosted_path = url->path;
    }
    logs::shell()->info("main finished loading the hosted workspace at {}",
                        logged_origin(url->text));
  } else if (kind == PageKind::DistantWorkbench) {
    {
      auto model = lock_shell_state(*shell);
      model->main_space = MainSpace::DistantWorkbench;
      if (validate_workbench_route(url->path)) model->distant_path = url->path;
    }
    logs::shell()->info("main finished loading the other machine's workbench at {}",
                        logged_origin(url->text));
  } else if (kind == PageKind::LocalWorkbench) {
    local_workbench_finished(shell, *url);
  }
}

}  // namespace

void on_page_load(const ShellRef& shell, std::string_view address, LoadEvent event) {
  if (event == LoadEvent::Committed) {
    load_committed(shell, address);
  } else {
    load_finished(shell, address);
  }
}

// Normally answers with first_step's verdict. The exception is the hosted app's sign-in page while
// the user is already signed in: that load is stopped and a web session handoff task is started in
// its place.
NavigationStep on_navigation(const ShellRef& shell, const NavigationAsk& ask) {
  const auto url = parse_url(ask.address);
  if (!url) {
    logs::shell()->warn("blocked {}: {}", link_origin_text(ask.address), kSchemeNotOpened);
    return navigation_step::Stop{};
  }
  LinkTarget target;
  bool sign_in_page = false;
  bool pending = false;
  {
    auto nav = shell->nav.read();
    target = classify_link(*url, *nav, nav->signed_in);
    // Matches "/login" and "/login/x" but not "/login-help".
    sign_in_page = nav->signed_in && nav->hosted_origin &&
                   same_origin(url->text, *nav->hosted_origin) &&
                   (url->path == "/login" || url->path.starts_with("/login/"));
    pending = nav->handoff_pending;
  }
  if (!sign_in_page) {
    NavigationStep step = first_step(target, ask.app_asked);
    // A stop without a reason is passed on silently.
    if (const auto* stop = std::get_if<navigation_step::Stop>(&step);
        stop && !stop->reason.empty()) {
      logs::shell()->warn("blocked {}: {}", link_origin_text(*url), stop->reason);
    }
    return step;
  }

  // A chosen organisation must still be in the list; with none chosen, the account must have
  // exactly one, so that there is no doubt which is meant.
  bool found = false;
  {
    auto model = lock_shell_state(*shell);
    if (model->hosted_organisation) {
      found = std::ranges::any_of(model->organisations, [&](const Organisation& o) {
        return o.id == model->hosted_organisation;
      });
    } else {
      found = model->organisations.size() == 1;
    }
  }
  // With an organisation found, the first try gives 0 and sets handoff_pending before the task
  // starts; a second one before a hosted page clears the flag gives 1. With none found the result
  // is 2, whatever the flag says: two organisations and none chosen end here.
  const std::uint8_t attempt = !found ? 2 : (pending ? 1 : 0);
  if (attempt == 0) shell->nav.write()->handoff_pending = true;
  web_session_handoff_task(shell, attempt);
  return navigation_step::Stop{};
}

// Returns true only for a Load rule. In the other cases the engine's load is cancelled, and the
// link is refused, run as an app link or handed off.
bool on_frame_load(const ShellRef& shell, const FrameLoadAsk& ask) {
  const auto url = parse_url(ask.address);
  if (!url) {
    logs::shell()->warn("blocked {}: {}", link_origin_text(ask.address), kSchemeNotOpened);
    return false;
  }
  const LinkTarget target = classify_with_nav(*shell, *url);
  const FrameLoadRule rule = judge_frame_load(target, ask.top_frame);
  if (std::holds_alternative<frame_load::Load>(rule)) return true;
  if (const auto* refuse = std::get_if<frame_load::Refuse>(&rule)) {
    logs::shell()->warn("blocked {}: {}", link_origin_text(*url), refuse->reason);
  } else if (const auto* run = std::get_if<frame_load::RunLink>(&rule)) {
    // A sign-in has the tool open the browser: a page may ask for one only on the user's click.
    if (std::holds_alternative<app_link::AuthLogin>(run->link) && !ask.user_gesture) {
      logs::shell()->warn("ignored a sign-in link that no click started");
      return false;
    }
    link_action_task(shell, run->link, sender_from_main_page(main_page_kind(*shell)),
                     page_request_ask(ask.user_gesture, ask.gesture));
  } else {
    hand_off(*shell, *url, HandoffAsk{ask.user_gesture, ask.top_frame});
  }
  return false;
}

// The engine lets a page ask for a new window only on a click; the window set counts it as one
// only when the user clicked in the page itself, not in a frame inside it. The request does not
// say which frame made it: a tessellon:// link runs only on that click, so no frame's does.
void on_new_window(const ShellRef& shell, std::string_view address, bool user_gesture,
                   std::optional<std::uint64_t> gesture) {
  const auto url = parse_url(address);
  if (!url) {
    logs::shell()->warn("ignored a new window for {}", link_origin_text(address));
    return;
  }
  const LinkTarget target = classify_with_nav(*shell, *url);
  const auto kind = stay_kind(target);
  if (kind == PageKind::LocalWorkbench || kind == PageKind::DistantWorkbench ||
      kind == PageKind::HostedApp) {
    // Loaded through a task, because this runs inside a web view's callback; without `main` the
    // request is dropped.
    if (main_exists(*shell)) {
      navigate_task(shell, url->text, page_request_ask(user_gesture, gesture));
    }
    return;
  }
  // The kinds left over, such as the app's own pages, are refused, so a page cannot bring them up
  // by asking for a window.
  if (kind) {
    logs::shell()->warn("ignored a new window for {}", link_origin_text(*url));
    return;
  }
  if (std::holds_alternative<lt::App>(target) && !user_gesture) {
    logs::shell()->warn("blocked {}: {}", link_origin_text(*url), kNewWindowNoClick);
    return;
  }
  (void)dispatch_link(shell, target, *url, HandoffAsk{user_gesture, true},
                      page_request_ask(user_gesture, gesture));
}

// The app's page holds no frames (its policy allows none), so its navigations are its own.
NavigationStep on_shell_window_navigation(const ShellRef& shell, const NavigationAsk& ask) {
  if (is_allowed_origin(*shell, ask.address)) return navigation_step::Go{};
  const auto url = parse_url(ask.address);
  // Only web addresses are handed off; something like a mailto: link is stopped without a log
  // line.
  if (url && (url->scheme == "https" || url->scheme == "http")) {
    hand_off(*shell, *url, HandoffAsk{ask.user_gesture, true});
  }
  return navigation_step::Stop{};
}

}  // namespace tessellon::shell
