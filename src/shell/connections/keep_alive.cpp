/*
 * Carries out what the keep-alive machine decides. The driver performs the action it was given, by
 * sleeping, probing, reading shared state or trying to connect, and feeds the result back as the
 * next event until the machine returns End. A newer context epoch stops the loop from outside,
 * without an event. Between steps the driver holds the old connection's id, origin and port, the
 * reserved port and the fresh connection, so its steps rely on the order in which the machine asks
 * for them.
 */
#include "shell/connections/keep_alive.hpp"

#include "runtime/deadline.hpp"
#include "shell/boot/health_probe.hpp"
#include "shell/connections/connect_flow.hpp"
#include "shell/connections/connect_remote.hpp"
#include "shell/connections/connection_timing.hpp"
#include "shell/connections/keep_alive_machine.hpp"
#include "shell/connections/local_port.hpp"
#include "shell/connections/ssh_tunnel.hpp"
#include "shell/navigation/connections_peer.hpp"
#include "shell/navigation/navigation.hpp"
#include "util/log_targets.hpp"
#include "util/logging.hpp"

namespace tessellon::shell {

namespace {

using namespace asio::experimental::awaitable_operators;
namespace kev = keep_alive::event;
namespace kact = keep_alive::action;

// A ConnectionLost in `main_view` counts only while `main` is on a shell page.
keep_alive::PageLook page_look(const ShellModel& model) {
  return {model.main_space, model.main_space == MainSpace::ShellPage &&
                                std::holds_alternative<view::ConnectionLost>(model.main_view)};
}

class KeepAliveDriver {
 public:
  // The machine is built from the member `timing_`, not from the moved-from parameter; that works
  // because `timing_` is declared before `machine_`.
  KeepAliveDriver(ShellRef shell, std::uint64_t attempt, ConnectionTiming timing)
      : shell_(std::move(shell)),
        attempt_(attempt),
        timing_(std::move(timing)),
        machine_(timing_.keep_alive) {}

  Task<void> run() {
    auto epoch = shell_->context_epoch.subscribe();
    keep_alive::Action action = machine_.next(kev::Started{});
    while (!std::holds_alternative<kact::End>(action)) {
      // The epoch only grows: any change is a newer switch, and ends the task at once, also in
      // the middle of a wait.
      auto step = co_await (performed(action) || epoch.changed());
      // The machine is not told. A held port and a taken or fresh connection are released with the
      // driver when the task returns.
      if (step.index() == 1) co_return;
      action = machine_.next(std::get<0>(std::move(step)).event);
    }
  }

 private:
  // Only a snapshot: the epoch may move as soon as the lock is released, so `take_out` and
  // `count_failure` compare it again under the lock in which they change state.
  bool current() { return lock_shell_state(*shell_)->epoch == attempt_; }

  // The event in a record of its own: a race flattens a variant result into its own alternatives.
  struct Performed {
    keep_alive::Event event;
  };
  Task<Performed> performed(const keep_alive::Action& action) {
    keep_alive::Event event = co_await perform(action);
    co_return Performed{std::move(event)};
  }

  Task<keep_alive::Event> perform(const keep_alive::Action& action) {
    if (const auto* tick = std::get_if<kact::Tick>(&action)) {
      co_await sleep_for(tick->wait);
      co_return kev::Ticked{look()};
    }
    if (const auto* probe = std::get_if<kact::Probe>(&action)) {
      std::string origin = probe->origin;
      const bool healthy = co_await probe_health(std::move(origin), probe->limit);
      co_return kev::Probed{healthy};
    }
    if (const auto* wait = std::get_if<kact::WaitToProbeAgain>(&action)) {
      co_await sleep_for(wait->wait);
      co_return kev::SecondProbeDue{};
    }
    if (std::holds_alternative<kact::TakeOut>(action)) co_return take_out();
    if (const auto* warn = std::get_if<kact::Warn>(&action)) {
      logs::shell_connections()->warn("{}", warn->line);
      co_return kev::Done{};
    }
    if (std::holds_alternative<kact::EndOldTunnel>(action)) {
      co_await end_old_tunnel();
      co_return kev::Done{};
    }
    if (std::holds_alternative<kact::HoldPortAgain>(action)) {
      // Closed first, because the assignment alone would call `hold_local_port` while the old hold
      // is still open, and the two would compete for one port.
      held_.reset();
      held_ = hold_local_port(old_port_);
      co_return kev::Done{};
    }
    if (const auto* delay = std::get_if<kact::Delay>(&action)) {
      co_await sleep_for(delay->wait);
      // Epoch and saved connection are read after the sleep, so a try uses edits made during the
      // wait and a connection removed meanwhile comes back as none.
      const bool still = current();
      co_return kev::DelayOver{still,
                              find_connection(settings_snapshot(*shell_).connections, old_id_)};
    }
    if (const auto* attempt = std::get_if<kact::TryConnect>(&action)) {
      co_return co_await try_connect(attempt->connection);
    }
    if (std::holds_alternative<kact::CountFailure>(action)) co_return count_failure();
    if (const auto* show = std::get_if<kact::ShowFailure>(&action)) {
      show_shell_page(*shell_, view::ConnectionLost{show->label, false, show->message});
      co_return kev::Done{};
    }
    if (std::holds_alternative<kact::MarkConnected>(action)) {
      // `fresh_` is set here, since the machine asks for this step only right after TrySucceeded.
      // Moving its value out leaves the optional engaged, hence the reset that follows.
      const bool accepted = mark_connected(shell_, connection_, std::move(*fresh_), attempt_);
      fresh_.reset();
      co_return kev::Marked{accepted};
    }
    if (std::holds_alternative<kact::ReloadWorkbench>(action)) {
      // Copied in a statement of its own, so the shell lock is released before the co_await.
      std::optional<std::string> route = lock_shell_state(*shell_)->distant_path;
      co_await show_distant_workbench(shell_, std::move(route), app_ask_now(*shell_));
      co_return kev::Done{};
    }
    throw std::logic_error("the keep-alive driver has no such step");
  }

  // Reads epoch and connection under one lock, so they belong together. A connection without a
  // tunnel counts as Ended, which leads to a reconnect, while no connection at all ends the task.
  keep_alive::Look look() {
    keep_alive::Look seen;
    auto model = lock_shell_state(*shell_);
    seen.current = model->epoch == attempt_;
    const auto& remote = model->remote_connection;
    if (!remote) {
      seen.remote = keep_alive::Look::Remote::None;
    } else if (!remote->tunnel || tunnel_has_ended(*remote->tunnel)) {
      seen.remote = keep_alive::Look::Remote::Ended;
    } else {
      seen.remote = keep_alive::Look::Remote::Alive;
      seen.origin = remote->origin;
    }
    return seen;
  }

  keep_alive::Event take_out() {
    auto model = lock_shell_state(*shell_);
    // Compared under the same lock as the exchange below; otherwise a connection made by a newer
    // attempt could be taken out.
    if (model->epoch != attempt_) return kev::TakenOut{false, false};
    // From here on other readers find no connection; `active_connection_id`, for one, falls back
    // to `connecting_id`.
    taken_ = std::exchange(model->remote_connection, std::nullopt);
    if (!taken_) return kev::TakenOut{true, false};
    // Kept apart from `taken_`, which `end_old_tunnel` drops, because the later tries still need
    // the id, origin and port.
    old_id_ = taken_->connection_id;
    old_origin_ = taken_->origin;
    old_port_ = taken_->local_port;
    return kev::TakenOut{true, true};
  }

  // The old ssh is gone before its port is held again.
  Task<void> end_old_tunnel() {
    if (taken_ && taken_->tunnel) {
      Tunnel& tunnel = *taken_->tunnel;
      // The child is moved out of the tunnel first, so the wait for its exit happens outside the
      // callback and nobody else finds it there to stop.
      std::optional<process::Child> child = tunnel.child.with(
          [](std::optional<process::Child>& c) { return std::exchange(c, std::nullopt); });
      if (child) co_await cli::stop_tool_child(*child);
      stop_tunnel(tunnel);
    }
    taken_.reset();
    held_ = hold_local_port(old_port_);
  }

  Task<keep_alive::Event> try_connect(Connection connection) {
    connection_ = connection;
    // The hold goes into the try and `held_` is left empty, which is why the machine asks for
    // HoldPortAgain after a failure.
    std::optional<ReservedPort> held = std::move(held_);
    held_.reset();
    ConnectResult result =
        co_await connect_remote(shell_, std::move(connection), std::move(held), attempt_);
    if (std::holds_alternative<ConnectCancelled>(result)) co_return kev::TryCancelled{};
    if (auto* failure = std::get_if<ConnectFailure>(&result)) co_return kev::TryFailed{*failure};
    fresh_ = std::get<RemoteConnection>(std::move(result));
    const bool changed = fresh_->origin != old_origin_;
    co_return kev::TrySucceeded{changed, page_look(*lock_shell_state(*shell_))};
  }

  keep_alive::Event count_failure() {
    auto model = lock_shell_state(*shell_);
    if (model->epoch != attempt_) return kev::FailureCounted{std::nullopt, {}};
    // This count in the shared model is separate from the machine's `failed_tries_`: it decides
    // what is shown and logged, the other how long to wait.
    const std::uint32_t in_a_row = ++model->reconnect_count;
    return kev::FailureCounted{in_a_row, page_look(*model)};
  }

  ShellRef shell_;
  std::uint64_t attempt_;
  ConnectionTiming timing_;
  keep_alive::Machine machine_;
  std::optional<RemoteConnection> taken_;
  std::string old_id_;
  std::string old_origin_;
  std::uint16_t old_port_ = 0;
  std::optional<ReservedPort> held_;
  // The connection of the latest try, kept because `connect_remote` takes its own and
  // `mark_connected` needs it afterwards.
  Connection connection_;
  // Filled by a successful try and emptied again by the MarkConnected step.
  std::optional<RemoteConnection> fresh_;
};

Task<void> keep_connection_alive(ShellRef shell, std::uint64_t attempt) {
  // Read once at the start, so a later `set_connection_timing` does not affect a task that is
  // already running.
  ConnectionTiming timing = connection_timing();
  KeepAliveDriver driver(std::move(shell), attempt, std::move(timing));
  co_await driver.run();
}

}  // namespace

void spawn_keep_alive(const ShellRef& shell, std::uint64_t attempt) {
  // The coroutine takes the ShellRef by value and so does not depend on the caller's reference
  // after this returns.
  spawn_detached(shell->app.executor, keep_connection_alive(shell, attempt));
}

}  // namespace tessellon::shell
