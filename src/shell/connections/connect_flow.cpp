// Switching `main` between This machine and another machine: the attempt's bookkeeping under
// "shell state", the pages it shows, and storing a finished connect.

#include "shell/connections/connect_flow.hpp"

#include "shell/connections/connect_remote.hpp"
#include "shell/connections/keep_alive.hpp"
#include "shell/connections/ssh_tunnel.hpp"
#include "shell/navigation/connections_peer.hpp"
#include "shell/navigation/main_window.hpp"
#include "shell/navigation/navigation.hpp"
#include "shell/navigation/navigation_host.hpp"
#include "shell/navigation/navigation_url.hpp"
#include "shell/notice/settings_save_report.hpp"
#include "util/log_targets.hpp"
#include "util/logging.hpp"

namespace tessellon::shell {

namespace {

// At most `n` characters of UTF-8 text.
std::string first_chars(const std::string& text, std::size_t n) {
  // Counts the bytes that start a character. For "aéb" and n = 2, the third such byte is "b" at
  // index 3, so the first three bytes, "aé", are returned and no character is split.
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) == 0x80) continue;  // inside a character
    if (seen++ == n) return text.substr(0, i);
  }
  return text;
}

constexpr std::string_view kOpeningDistant = "opening the other machine's workbench";

// The page counts as shown both while connecting and after a failure. The caller holds the state
// lock.
bool lost_page_shown(const ShellModel& model) {
  return model.main_space == MainSpace::ShellPage &&
         std::holds_alternative<view::ConnectionLost>(model.main_view);
}

// Points `main` at the other machine's workbench for the request `hold` keeps waiting, which ends
// when that load starts.
void open_distant_workbench(const ShellRef& shell, std::optional<std::string> route,
                            std::shared_ptr<MainRequestHold> hold) {
  std::optional<std::string> origin;
  {
    // The origin is copied out so that the window work below runs without the state lock.
    auto model = lock_shell_state(*shell);
    if (model->remote_connection) origin = model->remote_connection->origin;
  }
  if (!origin) return;
  WindowHost* host = window_host(*shell);
  if (host == nullptr || !host->has_window("main")) return;
  const std::uint64_t request = hold->request();
  // Tested before `main_space` changes, so an outdated request leaves the state alone.
  if (!still_newest_main_request(*shell, request, kOpeningDistant)) return;
  // A missing or invalid route opens the workbench's start page instead of failing.
  const std::string path = route && validate_workbench_route(*route) ? *route : "/";
  lock_shell_state(*shell)->main_space = MainSpace::DistantWorkbench;
  const auto url = join_url(*origin, path);
  if (!url) {
    logs::shell_connections()->error("bad distant path: {}", "the route does not join the origin");
    return;
  }
  // Checked again where the load starts: a request the user made after this check must load last.
  auto still_newest = [weak = std::weak_ptr<Shell>(shell), request, hold] {
    // The shell may be gone by the time the load starts; the load is then refused.
    auto shell = weak.lock();
    return shell && still_newest_main_request(*shell, request, kOpeningDistant);
  };
  if (auto done = host->navigate_if("main", *url, std::move(still_newest), hold->ask()); !done) {
    logs::shell_connections()->error("could not open the distant workbench: {}", done.error());
  }
}

// The request the attempt answers by now: its own, or a newer one that asked for the same
// machine while it ran (which its asker handed on to the attempt).
std::shared_ptr<MainRequestHold> answered_request(const ShellRef& shell, std::uint64_t attempt,
                                                  std::shared_ptr<MainRequestHold> own) {
  std::uint64_t joined = 0;
  MainAsk ask;
  {
    auto model = lock_shell_state(*shell);
    // A newer attempt has begun, and the stored request belongs to that one.
    if (model->epoch != attempt) return own;
    joined = model->connect_request;
    ask = model->connect_ask;
  }
  // The request already has its hold, so no second one is made for it.
  if (joined == own->request()) return own;
  return std::make_shared<MainRequestHold>(shell, joined, ask);
}

Task<void> connect_local(ShellRef shell, MainAsk ask) {
  bool in_use = false;
  bool shows_local = false;
  std::optional<std::string> route;
  {
    auto model = lock_shell_state(*shell);
    // `connecting_id` outlives a failed attempt, so a failed connect also counts as in use and the
    // local workbench is loaded again.
    in_use = model->remote_connection.has_value() || model->connecting_id.has_value();
    shows_local = model->main_space == MainSpace::LocalWorkbench;
    route = model->local_workbench_path;
  }
  if (!in_use && shows_local) {
    // Nothing to load, but the user's choice still wins over what waited before it.
    if (std::holds_alternative<main_ask::User>(ask)) {
      note_user_request(lock_shell_state(*shell)->main_requests);
    }
    publish_connections(shell);
    co_return;
  }
  // The last local page wins; the saved context is used only when none is known.
  if (!route) route = workbench_path(settings_snapshot(*shell).last_context);
  co_await load_workbench(shell, std::move(route), ask);
  // Leaving another machine published the list already.
  if (!in_use) publish_connections(shell);
}

// Runs one attempt from its first page to its result. After the wait, the attempt number decides
// whether the result still matters, and the request number decides whether `main` may show it.
Task<void> start_attempt(ShellRef shell, Connection connection,
                         std::shared_ptr<MainRequestHold> hold) {
  // Empty when a newer request came first; nothing has been changed then.
  const std::optional<std::uint64_t> begun = begin_requested_attempt(*shell, connection.id, *hold);
  if (!begun) co_return;
  const std::uint64_t attempt = *begun;
  bring_main_forward(*shell);
  show_shell_page(*shell, view::ConnectionLost{connection.label, true, std::nullopt});
  publish_connections(shell);
  logs::shell_connections()->info("connecting to a daemon on another machine");
  ConnectResult result = co_await connect_remote(shell, connection, std::nullopt, attempt);
  if (auto* failure = std::get_if<ConnectFailure>(&result)) {
    // A replaced attempt ends silently: its failure must not overwrite the pages or the status of
    // its successor.
    if (!end_connect_attempt(*shell, attempt)) co_return;
    logs::shell_connections()->warn("could not connect: failed at {}",
                                    step_log_name(failure->step));
    // The status is stored even if the page below is not shown, since it belongs to the connection
    // and not to the request.
    store_connection_status(shell, connection.id, status_failed(*failure));
    // Someone may have asked for the same machine during the wait, and the failure then answers
    // that newer request.
    hold = answered_request(shell, attempt, std::move(hold));
    if (still_newest_main_request(*shell, hold->request(), "showing why the connect failed")) {
      show_shell_page(*shell, view::ConnectionLost{connection.label, false, failure->message});
    }
    co_return;
  }
  if (auto* remote = std::get_if<RemoteConnection>(&result)) {
    // False when another attempt took over during the wait; the new connection is then dropped and
    // nothing is opened.
    if (mark_connected(shell, connection, std::move(*remote), attempt)) {
      open_distant_workbench(shell, std::nullopt, answered_request(shell, attempt, std::move(hold)));
    }
  }
}

// Ends in one of three ways: a live connection is shown again, a running attempt for the same
// machine is joined, or a new attempt starts.
Task<void> connect_saved(ShellRef shell, Connection connection, MainAsk ask) {
  const std::optional<std::uint64_t> begun = begin_main_request(*shell, ask, kOpeningDistant);
  if (!begun) co_return;
  auto hold = std::make_shared<MainRequestHold>(shell, *begun, ask);
  bool live = false;
  bool joining = false;
  bool lost_page = false;
  std::optional<std::string> route;
  {
    auto model = lock_shell_state(*shell);
    const auto& remote = model->remote_connection;
    // A connection whose tunnel has ended does not count as live, so asking for it connects anew.
    live = remote && remote->connection_id == connection.id && remote->tunnel &&
           !tunnel_has_ended(*remote->tunnel);
    // Both are compared because the id alone stays set after an attempt has ended.
    joining = model->connecting && model->connecting_id == connection.id;
    lost_page = lost_page_shown(*model);
    route = model->distant_path;
    // Asking again for the machine being connected: the running attempt answers this request.
    if (joining) {
      // Written under the same lock that found the attempt running. The attempt must take that
      // lock to end, so it cannot miss this request.
      model->connect_request = *begun;
      model->connect_ask = ask;
    }
  }
  if (live) {
    bring_main_forward(*shell);
    publish_connections(shell);
    // Returns to the page last open on that machine.
    open_distant_workbench(shell, std::move(route), std::move(hold));
    co_return;
  }
  if (joining) {
    // This function's hold goes away on return, so the request is first handed to the running
    // attempt, which picks it up in answered_request.
    hold->hand_on();
    bring_main_forward(*shell);
    if (!lost_page) {
      show_shell_page(*shell, view::ConnectionLost{connection.label, true, std::nullopt});
    }
    publish_connections(shell);
    co_return;
  }
  co_await start_attempt(shell, std::move(connection), std::move(hold));
}

}  // namespace

// Returns a copy of the first match, which stays valid when the settings change.
std::optional<Connection> find_connection(const std::vector<Connection>& connections,
                                          std::string_view id) {
  for (const auto& c : connections) {
    if (c.id == id) return c;
  }
  return std::nullopt;
}

ConnectionStatus status_ok(std::optional<std::string> version) {
  ConnectionStatus status;
  status.state = ConnectionStatus::State::Ok;
  // An empty version means unknown: mark_connected passes one when the other machine gave none.
  if (version && !version->empty()) status.remote_version = std::move(version);
  return status;
}

ConnectionStatus status_failed(const ConnectFailure& failure) {
  ConnectionStatus status;
  status.state = ConnectionStatus::State::Failed;
  status.failed_step = failure.step;
  // The limit counts characters, not bytes. An empty message leaves the field unset.
  std::string cut = first_chars(failure.message, kStatusMessageChars);
  if (!cut.empty()) status.message = std::move(cut);
  return status;
}

ConnectionStatus status_checking(ConnectionStep step) {
  ConnectionStatus status;
  status.state = ConnectionStatus::State::Checking;
  // While checking, this field holds the step in progress, not one that failed.
  status.failed_step = step;
  return status;
}

void store_connection_status(const ShellRef& shell, const std::string& id,
                             ConnectionStatus status) {
  lock_shell_state(*shell)->connection_statuses[id] = std::move(status);
  // The page is told only while `main` shows the local workbench; the status is stored in any
  // case.
  if (main_page_kind(*shell) == static_cast<std::uint8_t>(PageKind::LocalWorkbench)) {
    tell_page_connections(shell);
  }
}

// Makes this request's attempt the current one and drops the connection in use. It all happens
// under one lock, so no one sees a new attempt beside the old connection.
std::optional<std::uint64_t> begin_requested_attempt(Shell& shell, const std::string& id,
                                                     const MainRequestHold& hold) {
  const std::uint64_t request = hold.request();
  std::optional<RemoteConnection> dropped;
  std::uint64_t attempt = 0;
  {
    auto model = lock_shell_state(shell);
    // Checked under the lock that also raises the epoch, so no newer request can slip in between.
    if (!still_newest_main_request(model->main_requests, request, kOpeningDistant)) {
      return std::nullopt;
    }
    model->connect_request = request;
    model->connect_ask = hold.ask();
    // This is what retires older attempts: when 4 becomes 5, attempt 4 finds a different number in
    // end_connect_attempt or mark_connected and gives up.
    attempt = ++model->epoch;
    shell.context_epoch.send_replace(attempt);
    model->connecting_id = id;
    model->connecting = true;
    model->reconnect_count = 0;
    model->distant_path.reset();
    // The navigation lock is taken inside the state lock, as in mark_connected; the opposite order
    // elsewhere could deadlock.
    shell.nav.write()->distant_origin.reset();
    dropped = std::exchange(model->remote_connection, std::nullopt);
  }
  dropped.reset();  // its tunnel ends outside the lock
  return attempt;
}


// False tells the caller that a newer attempt owns the state. `connecting_id` is left set on
// purpose of use: retry_impl reads it to know which machine to try again.
bool end_connect_attempt(Shell& shell, std::uint64_t attempt) {
  auto model = lock_shell_state(shell);
  if (model->epoch != attempt) return false;
  model->connecting = false;
  return true;
}

bool mark_connected(const ShellRef& shell, const Connection& connection, RemoteConnection remote,
                    std::uint64_t attempt) {
  // These values are copied first because `remote` is moved into the model below.
  const std::string origin = remote.origin;
  const std::uint16_t port = remote.local_port;
  const std::string version = remote.remote_version.value_or("");
  const std::optional<std::uint32_t> pid = remote.tunnel ? remote.tunnel->pid : std::nullopt;
  std::optional<RemoteConnection> previous;
  {
    auto model = lock_shell_state(*shell);
    if (model->epoch != attempt) return false;  // `remote` goes, and its tunnel ends
    remote.connection_id = connection.id;
    remote.attempt = attempt;
    // The old connection is taken out here and destroyed after the block, so its tunnel does not
    // end under the lock.
    previous = std::exchange(model->remote_connection, std::move(remote));
    model->reconnect_count = 0;
    model->connecting = false;
    model->connection_statuses[connection.id] = status_ok(version);
    // Set together with the connection, so navigation never knows an origin without the connection
    // behind it.
    shell->nav.write()->distant_origin = origin;
  }
  previous.reset();
  logs::shell_connections()->info("connected to tessellon {} through local port {}", version, port);
  // The workbench loads without waiting for the disk.
  change_settings_in_background(shell, [&](Settings& s) {
    // If the connection has been removed from the settings meanwhile, the loop matches nothing and
    // only this id is saved.
    s.last_connection = connection.id;
    for (auto& c : s.connections) {
      if (c.id != connection.id) continue;
      c.local_port = port;
      c.tunnel_pid = pid;
      break;
    }
  });
  publish_connections(shell);
  // Started last, when the connection it watches is in place, and tied to this attempt's number.
  spawn_keep_alive(shell, attempt);
  return true;
}

namespace {

Task<void> connect_to_impl(ShellRef shell, std::string id, MainAsk ask) {
  // Requests made before boot is ready are ignored, not queued.
  if (lock_shell_state(*shell)->boot_phase != BootPhase::Ready) co_return;
  // "local" is reserved for this machine and is not looked up among the saved connections.
  if (id == "local") {
    co_await connect_local(shell, ask);
    co_return;
  }
  auto found = find_connection(settings_snapshot(*shell).connections, id);
  if (!found) {
    logs::shell_connections()->warn("ignored a connection this app does not hold");
    // The asker may hold an old list, so the current one is sent out again.
    publish_connections(shell);
    co_return;
  }
  co_await connect_saved(shell, std::move(*found), ask);
}

Task<void> retry_impl(ShellRef shell, MainAsk ask) {
  // The id of the last machine tried remains after a failure; without one, retrying means opening
  // the local workbench.
  std::string id = lock_shell_state(*shell)->connecting_id.value_or("local");
  co_await connect_to_impl(shell, std::move(id), ask);
}

// Never connects: without a connection in use, open_distant_workbench returns and nothing is
// loaded.
Task<void> show_distant_impl(ShellRef shell, std::optional<std::string> route, MainAsk ask) {
  const std::optional<std::uint64_t> begun = begin_main_request(*shell, ask, kOpeningDistant);
  if (!begun) co_return;
  open_distant_workbench(shell, std::move(route),
                         std::make_shared<MainRequestHold>(shell, *begun, ask));
}

}  // namespace

// Coroutines get their arguments by move from these plain functions (g++ 12 and temporaries).
Task<void> connect_to(ShellRef shell, std::string connection_id, MainAsk ask) {
  return connect_to_impl(std::move(shell), std::move(connection_id), ask);
}

Task<void> retry_last_connection(ShellRef shell, MainAsk ask) {
  return retry_impl(std::move(shell), ask);
}

Task<void> show_distant_workbench(ShellRef shell, std::optional<std::string> path, MainAsk ask) {
  return show_distant_impl(std::move(shell), std::move(path), ask);
}

}  // namespace tessellon::shell
