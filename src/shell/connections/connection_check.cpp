// The check of a saved connection: the steps of a connect, on a forward of its own that ends with
// it, told to the page as the connection's status. It never touches the connection in use, the
// context, `main` or settings.json. At most four checks run at once, the others wait (showing
// "checking ssh"); removing the connection ends its check wherever it is.

#include "runtime/asio.hpp"
#include "runtime/async_slots.hpp"
#include "shell/connections/connect_flow.hpp"
#include "shell/connections/connect_remote.hpp"
#include "shell/connections/local_port.hpp"
#include "shell/connections/saved_connections.hpp"
#include "shell/connections/ssh_tunnel.hpp"
#include "shell/connections/stale_forward.hpp"
#include "shell/navigation/connections_peer.hpp"
#include "util/log_targets.hpp"
#include "util/logging.hpp"

namespace tessellon::shell {

namespace {

using namespace asio::experimental::awaitable_operators;

// Stores the statuses of one check, as long as it is the check running for its connection.
class CheckReport : public CheckSteps {
 public:
  CheckReport(ShellRef shell, std::string id, std::uint64_t generation)
      : shell_(std::move(shell)), id_(std::move(id)), generation_(generation) {}
  void began(ConnectionStep step) override { store(status_checking(step)); }
  void store(ConnectionStatus status) {
    set_connection_status(shell_, id_, generation_, std::move(status));
  }
  // Still the check running for its connection: the connection was not removed meanwhile.
  bool owned() const {
    auto model = lock_shell_state(*shell_);
    const auto running = model->running_checks.find(id_);
    return running != model->running_checks.end() && running->second == generation_;
  }

 private:
  ShellRef shell_;
  std::string id_;
  std::uint64_t generation_;
};

// The generation of the check that starts now, or none while one runs for the id or the app
// quits.
std::optional<std::uint64_t> claim_check(Shell& shell, const std::string& id) {
  auto model = lock_shell_state(shell);
  if (model->running_checks.contains(id) || shell.check_slots.closed()) return std::nullopt;
  const std::uint64_t generation = ++model->check_generation;
  model->running_checks[id] = generation;
  return generation;
}

// Ends once the check no longer holds its claim.
Task<void> claim_lost(const CheckReport& report, Watch<std::uint64_t>::Receiver claims) {
  while (report.owned()) co_await claims.changed();
}

// The steps, in one of the few slots that checks share.
Task<void> run_claimed(ShellRef shell, Connection connection, CheckReport& report) {
  AsyncSlots::Slot slot = co_await shell->check_slots.take();
  auto port = ReservedPort::listen(0);
  if (!port) {
    logs::shell_connections()->warn("no free local port for a check: {}", port.error().message());
    report.store(status_failed(no_free_port_error()));
    co_return;
  }
  ConnectResult result =
      co_await check_remote(shell, std::move(connection), std::move(*port), report);
  if (auto* remote = std::get_if<RemoteConnection>(&result)) {
    report.store(status_ok(remote->remote_version));
    if (remote->tunnel) stop_tunnel(*remote->tunnel);
    co_return;
  }
  auto* failure = std::get_if<ConnectFailure>(&result);
  if (failure != nullptr && report.owned()) {
    logs::shell_connections()->info("the check of a connection failed at {}: {}",
                                    step_log_name(failure->step), failure->message);
    report.store(status_failed(*failure));
  }
}

Task<void> check_impl(ShellRef shell, std::string id) {
  std::optional<Connection> connection = find_connection(settings_snapshot(*shell).connections, id);
  if (!connection) co_return;
  // Taken before the claim, so that a removal right after it is not missed.
  Watch<std::uint64_t>::Receiver claims = shell->check_claims.subscribe();
  const std::optional<std::uint64_t> generation = claim_check(*shell, id);
  if (!generation) co_return;
  CheckReport report(shell, id, *generation);
  report.began(ConnectionStep::Ssh);
  // Removing the connection ends the check wherever it is, waiting for a slot included; the
  // steps' ssh processes, port and forward go with it before the slot is given back.
  co_await (run_claimed(shell, std::move(*connection), report) ||
            claim_lost(report, std::move(claims)));
}

}  // namespace

Task<void> check_connection(ShellRef shell, std::string connection_id) {
  return check_impl(std::move(shell), std::move(connection_id));
}

}  // namespace tessellon::shell
