#pragma once
// The steps of one connect to another machine as a machine: the driver (connect_remote.cpp)
// owns the reserved port, the ssh session and the tunnel, does what each action asks and hands
// the outcome back as the next event; the machine only decides what comes next. A newer switch
// of the workbench context, at any step, ends the attempt as cancelled; whatever the driver
// still holds then goes with it.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cli/hello_reply.hpp"
#include "cli/release.hpp"
#include "shell/core/connection_types.hpp"

namespace tessellon::shell::connect_attempt {

// What the machine is started with.
struct Params {
  std::string label;   // the connection's name in messages
  std::string target;  // as saved; the target rule runs as the second step
  // The port a reconnect holds already: no reservation then.
  std::optional<std::uint16_t> held_port;
  cli::ProtocolRange protocol;
};

namespace event {
struct Started {};
struct PortReserved {
  std::uint16_t port = 0;
};
struct TargetAccepted {
  std::string target;  // trimmed
};
struct HelloAnswered {
  cli::ProtocolSupport protocol;
  std::string version;  // the other machine's tool version, as it answered
};
struct ServiceStarted {
  std::uint32_t pid = 0;
  std::uint16_t port = 0;
};
struct PortFreed {};
struct TunnelOpened {};
// ssh could not be started for the forward: the operating system's text.
struct TunnelNotStarted {
  std::string error;
};
struct ForwardProven {};
// The step in progress failed, worded by the driver (port, target, the two verbs, the proof).
struct StepFailed {
  ConnectFailure failure;
};
// The context epoch moved on.
struct Cancelled {};
}  // namespace event

using Event =
    std::variant<event::Started, event::PortReserved, event::TargetAccepted,
                 event::HelloAnswered, event::ServiceStarted, event::PortFreed,
                 event::TunnelOpened, event::TunnelNotStarted, event::ForwardProven,
                 event::StepFailed, event::Cancelled>;

// A finished connect: what the connection in use is made of, beside the tunnel the driver holds.
struct Connected {
  std::string origin;  // "http://127.0.0.1:{port}"
  std::uint16_t local_port = 0;
  std::string version;  // as the other machine's tool gave it
  friend bool operator==(const Connected&, const Connected&) = default;
};
struct Cancelled {
  friend bool operator==(const Cancelled&, const Cancelled&) = default;
};
using Outcome = std::variant<Connected, ConnectFailure, Cancelled>;

namespace action {
// Reserve a local port, preferring the saved one (and clearing a forward a previous run left).
struct ReservePort {};
struct CheckTarget {
  std::string target;
};
// The first verb: open the ssh session, run the hello.
struct OpenSession {
  std::string target;
};
// The second verb on the open session.
struct StartService {};
// Close the reserved socket so that ssh can listen on the port.
struct FreePort {};
struct OpenTunnel {
  std::string target;
  std::uint16_t local_port = 0;
  std::uint16_t remote_port = 0;
};
struct ProveForward {
  std::string origin;
  std::uint32_t pid = 0;
  std::uint16_t port = 0;
};
// The end: on anything but `Connected` the driver drops what it holds (port, session, tunnel).
struct Finish {
  Outcome outcome;
};
}  // namespace action

using Action = std::variant<action::ReservePort, action::CheckTarget, action::OpenSession,
                            action::StartService, action::FreePort, action::OpenTunnel,
                            action::ProveForward, action::Finish>;

class Machine {
 public:
  explicit Machine(Params params) : params_(std::move(params)) {}

  Action next(const Event& event);
  bool finished() const { return step_ == Step::Done; }

 private:
  enum class Step { NotStarted, Reserving, Checking, Hello, Starting, Freeing, Tunnel, Proof, Done };

  Action finish(Outcome outcome);
  Action protocol_checked(const event::HelloAnswered& hello);

  Params params_;
  Step step_ = Step::NotStarted;
  std::uint16_t local_port_ = 0;
  std::string target_;
  std::string version_;
  std::uint32_t service_pid_ = 0;
  std::uint16_t service_port_ = 0;
  std::optional<Outcome> outcome_;
};

// "http://127.0.0.1:{port}"
std::string loopback_origin(std::uint16_t port);

}  // namespace tessellon::shell::connect_attempt
