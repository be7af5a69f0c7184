/*
 * Decides what a connect to another machine does next, without doing any input or output itself.
 * Each event is first tested for an attempt already over, a cancel or a failed step, and only then
 * matched with the current step, which stores what later actions need and returns the next one.
 * The path runs from port and target through hello, service start and port release to tunnel and
 * proof. An event that fits none of this throws.
 */
#include "shell/connections/connect_attempt.hpp"

#include <fmt/format.h>

#include <stdexcept>


namespace tessellon::shell::connect_attempt {

namespace {

// Null when the event is of another kind; otherwise the pointer is good only as long as the event.
template <class E>
const E* as(const Event& event) {
  return std::get_if<E>(&event);
}

}  // namespace

std::string loopback_origin(std::uint16_t port) {
  return fmt::format("http://127.0.0.1:{}", port);
}

// The outcome is kept as well as returned, so that later calls can repeat it.
Action Machine::finish(Outcome outcome) {
  step_ = Step::Done;
  outcome_ = outcome;
  return action::Finish{std::move(outcome)};
}

Action Machine::protocol_checked(const event::HelloAnswered& hello) {
  switch (cli::check_protocol(hello.protocol, params_.protocol)) {
    case cli::ProtocolVerdict::Compatible:
      version_ = hello.version;
      step_ = Step::Starting;
      return action::StartService{};
    case cli::ProtocolVerdict::ToolNewer:
      return finish(ConnectFailure{
          fmt::format("tessellon on {} is newer than this app understands. Update the app.",
                      params_.label),
          ConnectionStep::Cli});
    case cli::ProtocolVerdict::ToolTooOld:
      break;
  }
  return finish(ConnectFailure{
      fmt::format("tessellon on {} is too old for this app. Update it there, then check again.",
                  params_.label),
      ConnectionStep::Cli});
}

Action Machine::next(const Event& event) {
  // Events that arrive after the end, such as a failure following a cancel, get the same outcome
  // again instead of an exception.
  if (step_ == Step::Done) return action::Finish{*outcome_};
  if (as<event::Cancelled>(event)) return finish(Cancelled{});
  // Before Started no step is in progress that could fail, so such an event falls through to the
  // throw.
  if (const auto* failed = as<event::StepFailed>(event); failed && step_ != Step::NotStarted) {
    return finish(failed->failure);
  }
  switch (step_) {
    case Step::NotStarted:
      if (!as<event::Started>(event)) break;
      // A held port skips the reservation only; it still passes through FreePort before the
      // tunnel.
      if (params_.held_port) {
        local_port_ = *params_.held_port;
        step_ = Step::Checking;
        return action::CheckTarget{params_.target};
      }
      step_ = Step::Reserving;
      return action::ReservePort{};
    case Step::Reserving:
      if (const auto* reserved = as<event::PortReserved>(event)) {
        local_port_ = reserved->port;
        step_ = Step::Checking;
        return action::CheckTarget{params_.target};
      }
      break;
    case Step::Checking:
      if (const auto* accepted = as<event::TargetAccepted>(event)) {
        target_ = accepted->target;
        step_ = Step::Hello;
        return action::OpenSession{target_};
      }
      break;
    case Step::Hello:
      if (const auto* hello = as<event::HelloAnswered>(event)) return protocol_checked(*hello);
      break;
    case Step::Starting:
      if (const auto* started = as<event::ServiceStarted>(event)) {
        service_pid_ = started->pid;
        service_port_ = started->port;
        step_ = Step::Freeing;
        // The port is released only now, which leaves other programs little time to take it before
        // ssh listens.
        return action::FreePort{};
      }
      break;
    case Step::Freeing:
      if (as<event::PortFreed>(event)) {
        step_ = Step::Tunnel;
        return action::OpenTunnel{target_, local_port_, service_port_};
      }
      break;
    case Step::Tunnel:
      if (as<event::TunnelOpened>(event)) {
        step_ = Step::Proof;
        return action::ProveForward{loopback_origin(local_port_), service_pid_, service_port_};
      }
      if (const auto* not_started = as<event::TunnelNotStarted>(event)) {
        return finish(ConnectFailure{
            fmt::format("Couldn\u2019t run ssh on this computer: {}.", not_started->error),
            ConnectionStep::Ssh});
      }
      break;
    case Step::Proof:
      if (as<event::ForwardProven>(event)) {
        return finish(Connected{loopback_origin(local_port_), local_port_, version_});
      }
      break;
    case Step::Done:
      break;
  }
  throw std::logic_error("a connect attempt got an event its step does not expect");
}

}  // namespace tessellon::shell::connect_attempt
