#include "shell/navigation/navigation.hpp"

#include "shell/core/page_state.hpp"
#include "shell/navigation/boot_peer.hpp"
#include "shell/navigation/connections_peer.hpp"
#include "shell/navigation/navigation_host.hpp"
#include "shell/notice/notice.hpp"
#include "shell/notice/settings_save_report.hpp"
#include "util/log_targets.hpp"
#include "util/logging.hpp"

namespace tessellon::shell {
namespace {

std::string page_name(const View& view) {
  return write_view(view).at("page").get<std::string>();
}

void clear_dock_pending(Shell& shell) {
  lock_shell_state(shell)->agent_dock_pending = false;
}

}  // namespace

bool is_allowed_origin(Shell& shell, std::string_view address) {
  const auto url = parse_url(address);
  if (!url) return false;
  auto nav = shell.nav.read();
  return std::ranges::any_of(nav->allowed_origins, [&](const std::string& origin) {
    const auto allowed = parse_url(origin);
    return allowed && same_origin(*url, *allowed);
  });
}

void show_shell_page(Shell& shell, View view) {
  const std::string name = page_name(view);
  // The connection-lost page also stands for a connect under way: the log says which.
  if (const auto* lost = std::get_if<view::ConnectionLost>(&view); lost && lost->working) {
    logs::shell()->info("showing the connection page while a connect is under way");
  } else {
    logs::shell()->info("showing the {} page", name);
  }
  const std::string address = shell_page_url(name);
  {
    auto model = lock_shell_state(shell);
    model->main_space = MainSpace::ShellPage;
    model->main_view = std::move(view);
  }
  WindowHost* host = window_host(shell);
  if (host == nullptr || !host->has_window("main")) return;
  // The app's page that main shows takes the new state; main is asked all the same, and loads
  // it unless it shows it with no load of another page on its way, which this request replaces.
  if (const auto current = host->current_address("main");
      current && is_allowed_origin(shell, *current)) {
    emit_page_state(shell, "main");
  }
  // The app's own page: the app asks for it, whatever showed it.
  if (auto done = host->navigate("main", address, main_ask::App{}); !done) {
    logs::shell()->error("could not show a page: {}", done.error());
  }
}

namespace {

constexpr std::string_view kLoadingLocal = "loading This machine's workbench";

// Leaves another machine, unless `request` is given and a newer request for `main` came: a
// request that gave way changes neither the connection nor the epoch.
bool switch_unless_superseded(const ShellRef& shell, std::optional<std::uint64_t> request) {
  std::optional<RemoteConnection> dropped;
  {
    auto model = lock_shell_state(*shell);
    if (request && !still_newest_main_request(model->main_requests, *request, kLoadingLocal)) {
      return false;
    }
    if (!model->remote_connection && !model->connecting_id) return true;
    // Sent under the lock, so that watchers never see the epochs out of order.
    shell->context_epoch.send_replace(++model->epoch);
    model->connecting_id.reset();
    model->connecting = false;
    model->reconnect_count = 0;
    model->distant_path.reset();
    shell->nav.write()->distant_origin.reset();
    dropped = std::exchange(model->remote_connection, std::nullopt);
  }
  dropped.reset();  // ends the tunnel
  logs::shell_connections()->info("back to This machine");
  change_settings_in_background(shell, [](Settings& s) { s.last_connection.reset(); });
  publish_connections(shell);
  return true;
}

}  // namespace

void switch_to_this_machine(const ShellRef& shell) {
  (void)switch_unless_superseded(shell, std::nullopt);
}

namespace {

// False, with the reason logged, once a newer request for `main` came or another machine was
// chosen since the load began at `epoch`.
bool local_load_still_wanted(Shell& shell, std::uint64_t request, std::uint64_t epoch) {
  auto model = lock_shell_state(shell);
  if (!still_newest_main_request(model->main_requests, request, kLoadingLocal)) return false;
  if (model->epoch != epoch) {
    logs::shell()->info("not loading This machine's workbench: another machine was chosen");
    return false;
  }
  return true;
}

}  // namespace

Task<void> load_workbench_via(ShellRef shell, std::optional<std::string> route,
                              LocalServiceReach reach, MainAsk ask) {
  const std::optional<std::uint64_t> begun = begin_main_request(*shell, ask, kLoadingLocal);
  if (!begun) co_return;
  const std::uint64_t request = *begun;
  const auto hold = std::make_shared<MainRequestHold>(shell, request, ask);
  if (!switch_unless_superseded(shell, request)) co_return;
  if (route && !validate_workbench_route(*route)) route.reset();
  std::optional<std::string> origin;
  std::uint64_t epoch = 0;
  {
    auto model = lock_shell_state(*shell);
    origin = model->local_service_origin;
    epoch = model->epoch;
  }
  // Asking the service can take seconds on a slow machine: what the user asked for meanwhile
  // (another page, another machine) wins over this older request.
  auto superseded = [&] { return !local_load_still_wanted(*shell, request, epoch); };
  // Only a service that was known and stopped answering counts as restarted.
  const bool known = origin.has_value();
  bool healthy = false;
  if (origin) {
    std::string probed = *origin;
    healthy = co_await reach.probe(std::move(probed), kHealthProbeLimit);
    if (superseded()) co_return;
  }
  if (!healthy) {
    auto started = co_await reach.ensure(shell);
    if (superseded()) co_return;
    if (!started) {
      clear_dock_pending(*shell);
      show_shell_page(*shell, view::ServiceStopped{.working = false,
                                                   .error = started.error().message,
                                                   .error_detail = started.error().detail});
      co_return;
    }
    origin = started->origin;
    if (known && (started->outcome == "started" || started->outcome == "restarted")) {
      record_usage(*shell, telemetry::DaemonRestarted{});
    }
  }
  WindowHost* host = window_host(*shell);
  if (host == nullptr || !host->has_window("main")) {
    logs::shell()->info("not loading This machine's workbench: there is no main window");
    clear_dock_pending(*shell);
    co_return;
  }
  std::optional<std::string> target;
  bool pending = false;
  const auto current = host->current_address("main");
  if (current && same_origin(*current, *origin)) {
    target = join_url(*origin, route.value_or("/"));
  } else {
    auto model = lock_shell_state(*shell);
    model->pending_local_route = route;
    model->pending_local_request = request;
    model->pending_local_ask = ask;
    pending = true;
    target = join_url(*origin, kLocalEntryPage);
  }
  lock_shell_state(*shell)->main_space = MainSpace::LocalWorkbench;
  if (!target) {
    logs::shell()->error("bad local path: {}", "the route does not join the service origin");
    clear_dock_pending(*shell);
    co_return;
  }
  logs::shell()->info("loading This machine's workbench{}", pending ? " through its entry page" : "");
  // Checked again where the load starts: a request the user made after this check must load last.
  // Through the entry page the request waits on until its route loads.
  auto still_newest = [weak = std::weak_ptr<Shell>(shell), request, epoch, hold, pending] {
    auto shell = weak.lock();
    if (!shell || !local_load_still_wanted(*shell, request, epoch)) return false;
    if (pending) hold->hand_on();
    return true;
  };
  if (auto done = host->navigate_if("main", *target, std::move(still_newest), ask); !done) {
    logs::shell()->error("could not open This machine: {}", done.error());
    clear_dock_pending(*shell);
  }
}

std::optional<PageKind> workbench_window(Shell& shell) {
  WindowHost* host = window_host(shell);
  if (host == nullptr || !host->has_window("main")) return std::nullopt;
  const auto current = host->current_address("main");
  if (!current) return std::nullopt;
  const PageKind kind = page_kind(*current, *shell.nav.read(), false);
  if (kind == PageKind::LocalWorkbench || kind == PageKind::DistantWorkbench) return kind;
  return std::nullopt;
}

void navigate_workbench_task(const ShellRef& shell, std::string title,
                             std::optional<std::string> organisation) {
  spawn_detached(
      shell->app.executor,
      [](ShellRef shell, std::string title, std::optional<std::string> organisation,
         main_ask::App ask) -> Task<void> {
        std::optional<std::string> route = workbench_path(organisation);
        co_await load_workbench(shell, std::move(route), ask);
        show_plain_notice(shell, std::move(title));
      }(shell, std::move(title), std::move(organisation), app_ask_now(*shell)));
}

void reload_workbench_task(const ShellRef& shell, std::optional<std::string> route) {
  spawn_detached(shell->app.executor, load_workbench(shell, std::move(route)));
}

}  // namespace tessellon::shell
