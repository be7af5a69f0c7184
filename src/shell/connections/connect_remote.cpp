/*
 * Carries one attempt from first step to outcome as a loop: the state machine names the next
 * action, the driver performs it, and the resulting event goes back to the machine until it
 * answers with Finish. What one step makes, such as the accepted target, the ssh session or the
 * tunnel, stays in the driver's members for a later step to use. A connect races its steps against
 * the context epoch, while a check reports its steps to a listener and ends through cancellation
 * of its task. On success the tunnel moves into the result; otherwise it goes with the driver.
 */
#include "shell/connections/connect_remote.hpp"

#include "cli/release.hpp"
#include "cli/remote_session.hpp"
#include "cli/ssh_route.hpp"
#include "shell/connections/ssh_failure_text.hpp"
#include "shell/connections/ssh_target.hpp"
#include "shell/connections/ssh_tunnel.hpp"
#include "shell/connections/stale_forward.hpp"
#include "util/plain_text.hpp"

namespace tessellon::shell {

namespace {

using namespace asio::experimental::awaitable_operators;
namespace ev = connect_attempt::event;
namespace act = connect_attempt::action;

// The version text comes from the other machine, so its length is limited before it reaches the
// result.
constexpr std::size_t kVersionChars = 40;

// The forward as the proof sees it.
class TunnelWatch : public ForwardedTunnel {
 public:
  // Shares ownership of the tunnel, so the object stays alive while the proof is suspended.
  TunnelWatch(std::shared_ptr<Tunnel> tunnel, std::string label, std::string target)
      : tunnel_(std::move(tunnel)), label_(std::move(label)), target_(std::move(target)) {}
  bool has_ended() override { return tunnel_has_ended(*tunnel_); }
  // Waits for the tunnel's exit output before choosing the failure, because the description is
  // made from that text.
  Task<ConnectFailure> ended_failure() override {
    std::string output = co_await tunnel_exit_output(tunnel_);
    co_return describe_tunnel_exit(output, label_, target_);
  }

 private:
  std::shared_ptr<Tunnel> tunnel_;
  std::string label_;
  std::string target_;
};

// Carries out the machine's actions and holds what they made.
class AttemptDriver {
 public:
  // `attempt`: the epoch the attempt's own switch made, none for a check. `steps`: a check's
  // listener; a check does not follow the context epoch.
  AttemptDriver(ShellRef shell, Connection connection, std::optional<ReservedPort> held,
                ConnectTiming timing, std::optional<std::uint64_t> attempt, CheckSteps* steps)
      : shell_(std::move(shell)),
        attempt_(attempt),
        connection_(std::move(connection)),
        reserved_(std::move(held)),
        timing_(std::move(timing)),
        steps_(steps),
        machine_(connect_attempt::Params{connection_.label, connection_.target,
                                         reserved_ ? std::optional(reserved_->port()) : std::nullopt,
                                         cli::release_description().protocol}) {}

  // Finish is tested before the epoch, so an outcome the machine already reached is returned even
  // if a switch came just then; `mark_connected` tests the attempt again before storing it.
  Task<ConnectResult> run() {
    auto epoch = shell_->context_epoch.subscribe();
    connect_attempt::Action action = machine_.next(ev::Started{});
    for (;;) {
      if (auto* finish = std::get_if<act::Finish>(&action)) co_return result(std::move(*finish));
      // No step starts once the attempt is over: a newer switch (also one made before the watch
      // above was taken), or, for a check, its task being ended.
      if (co_await superseded()) {
        // The cancel goes through the machine instead of returning here, which leaves Finish as
        // the loop's one way out.
        action = machine_.next(ev::Cancelled{});
        continue;
      }
      if (steps_ != nullptr) {
        Performed done = co_await performed(action);
        action = machine_.next(done.event);
        continue;
      }
      // Whichever side ends first cancels the other. Index 1 is the epoch: the step's own event is
      // then dropped and the machine hears Cancelled.
      auto step = co_await (performed(action) || epoch.changed());
      if (step.index() == 1) {
        action = machine_.next(ev::Cancelled{});
      } else {
        action = machine_.next(std::get<0>(std::move(step)).event);
      }
    }
  }

 private:
  // Cancellation of the task counts for both kinds of attempt, the epoch only for a connect. With
  // attempt 7 and an epoch now at 8 this gives true; a check has no attempt id and gets false.
  Task<bool> superseded() {
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return true;
    co_return attempt_ && shell_->context_epoch.borrow() != *attempt_;
  }

  // The event in a record of its own: a race flattens a variant result into its own alternatives.
  struct Performed {
    connect_attempt::Event event;
  };
  // `action` refers to a local of `run`, which assigns the next action only after this await is
  // over, so the reference holds across suspensions.
  Task<Performed> performed(const connect_attempt::Action& action) {
    connect_attempt::Event event = co_await perform(action);
    co_return Performed{std::move(event)};
  }

  Task<connect_attempt::Event> perform(const connect_attempt::Action& action) {
    if (std::holds_alternative<act::ReservePort>(action)) co_return co_await reserve();
    if (const auto* check = std::get_if<act::CheckTarget>(&action)) {
      co_return check_target(check->target);
    }
    if (const auto* open = std::get_if<act::OpenSession>(&action)) {
      began(ConnectionStep::Ssh);
      co_return co_await open_session(open->target);
    }
    if (std::holds_alternative<act::StartService>(action)) {
      began(ConnectionStep::Daemon);
      co_return co_await start_service();
    }
    if (std::holds_alternative<act::FreePort>(action)) {
      // The reservation has to end before ssh can listen on the same port. The number is not lost,
      // as OpenTunnel carries it.
      reserved_.reset();
      co_return ev::PortFreed{};
    }
    if (const auto* open = std::get_if<act::OpenTunnel>(&action)) {
      co_return co_await open_tunnel(*open);
    }
    if (const auto* prove = std::get_if<act::ProveForward>(&action)) {
      co_return co_await prove_forward(*prove);
    }
    // Finish does not get here, because `run` returns on it first.
    throw std::logic_error("the connect driver has no such step");
  }

  Task<connect_attempt::Event> reserve() {
    auto reserved = co_await reserve_connect_port(connection_);
    if (!reserved) co_return ev::StepFailed{reserved.error()};
    reserved_ = std::move(*reserved);
    co_return ev::PortReserved{reserved_->port()};
  }

  connect_attempt::Event check_target(const std::string& text) {
    auto target = parse_ssh_target(text);
    if (!target) {
      return ev::StepFailed{ConnectFailure{std::string(ssh_target_error_text(target.error())),
                                           ConnectionStep::Ssh}};
    }
    // Kept for the remote tool's route and for later failure texts; it is empty until this step
    // succeeds, so the session must not be opened earlier.
    target_ = *target;
    return ev::TargetAccepted{*target};
  }

  cli::CliTool remote_tool() const {
    cli::SshRoute route = cli::ssh_route(ssh_program(), target_);
    route.path = login_path(*shell_);
    return cli::remote_tool(route);
  }

  Task<connect_attempt::Event> open_session(const std::string& target) {
    auto opened = co_await cli::remote_hello_session(remote_tool(), timing_.session);
    if (!opened) {
      co_return ev::StepFailed{
          describe_remote_failure(opened.error(), connection_.label, target, RemotePhase::Hello)};
    }
    // Only the session is moved out; the hello beside it is still read for the event below.
    session_ = std::move(opened->session);
    began(ConnectionStep::Cli);
    co_return ev::HelloAnswered{opened->hello.protocol, opened->hello.cli.version};
  }

  Task<connect_attempt::Event> start_service() {
    // Needs the session that `open_session` left, since the optional is dereferenced unchecked.
    // The start continues on that same session.
    cli::RemoteSession session = std::move(*session_);
    // A moved-from optional still counts as filled, so it is emptied explicitly.
    session_.reset();
    auto started = co_await cli::remote_continue_start(std::move(session));
    if (!started) {
      co_return ev::StepFailed{
          describe_remote_failure(started.error(), connection_.label, target_, RemotePhase::Start)};
    }
    // Reported as soon as the service runs, before the port is freed and the tunnel spawned.
    began(ConnectionStep::Tunnel);
    co_return ev::ServiceStarted{started->pid, started->port};
  }

  void began(ConnectionStep step) {
    if (steps_ != nullptr) steps_->began(step);
  }

  Task<connect_attempt::Event> open_tunnel(act::OpenTunnel open) {
    auto tunnel = co_await spawn_tunnel(shell_->app.executor, ssh_program(), login_path(*shell_),
                                        open.target, open.local_port, open.remote_port);
    // A failed spawn has an event of its own with the bare message, unlike the other steps, which
    // hand over a finished ConnectFailure.
    if (!tunnel) co_return ev::TunnelNotStarted{tunnel.error().message()};
    tunnel_ = std::move(*tunnel);
    co_return ev::TunnelOpened{};
  }

  // A spawned tunnel proves nothing yet: this step looks for the service with the expected pid and
  // port behind the forward, and the watch lets it notice a tunnel that ended meanwhile.
  Task<connect_attempt::Event> prove_forward(const act::ProveForward& prove) {
    TunnelWatch watch(tunnel_, connection_.label, target_);
    const ExpectedService expected{prove.pid, prove.port};
    auto proven = co_await check_forwarded_service(watch, prove.origin, expected,
                                                   connection_.label, timing_.forward);
    if (!proven) co_return ev::StepFailed{proven.error()};
    co_return ev::ForwardProven{};
  }

  ConnectResult result(act::Finish finish) {
    if (auto* connected = std::get_if<connect_attempt::Connected>(&finish.outcome)) {
      RemoteConnection remote;
      remote.connection_id = connection_.id;
      remote.remote_version = util::printable_text(connected->version, kVersionChars);
      remote.origin = connected->origin;
      remote.local_port = connected->local_port;
      // Ownership leaves the driver only here; after a failure or cancel the tunnel is still a
      // member and is released with the driver.
      remote.tunnel = std::move(tunnel_);
      return remote;
    }
    if (auto* failure = std::get_if<ConnectFailure>(&finish.outcome)) return *failure;
    return ConnectCancelled{};
  }

  ShellRef shell_;
  std::optional<std::uint64_t> attempt_;
  Connection connection_;
  std::optional<ReservedPort> reserved_;
  ConnectTiming timing_;
  // Not owned, and null for a connect; the listener must outlive the run.
  CheckSteps* steps_;
  // Declared after `connection_` and `reserved_` because its initializer reads both, and members
  // are initialized in declaration order.
  connect_attempt::Machine machine_;
  std::string target_;
  // Filled only between a successful hello and the service start.
  std::optional<cli::RemoteSession> session_;
  std::shared_ptr<Tunnel> tunnel_;
};

}  // namespace

namespace detail {

// The driver lives in this coroutine's frame, so ending the coroutine also releases what the
// attempt holds.
Task<ConnectResult> connect_remote(ShellRef shell, Connection connection,
                                   std::optional<ReservedPort> held, std::uint64_t attempt) {
  ConnectTiming timing = connection_timing().connect;
  AttemptDriver driver(std::move(shell), std::move(connection), std::move(held),
                       std::move(timing), attempt, nullptr);
  co_return co_await driver.run();
}

// The port is given from the start, so the machine knows its number before the first step.
Task<ConnectResult> check_remote(ShellRef shell, Connection connection, ReservedPort port,
                                 CheckSteps& steps) {
  ConnectTiming timing = connection_timing().connect;
  std::optional<ReservedPort> held(std::move(port));
  AttemptDriver driver(std::move(shell), std::move(connection), std::move(held),
                       std::move(timing), std::nullopt, &steps);
  co_return co_await driver.run();
}

}  // namespace detail

}  // namespace tessellon::shell
