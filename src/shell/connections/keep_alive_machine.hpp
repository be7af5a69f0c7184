#pragma once
// Watching the connection in use and reconnecting it, as a machine: the driver (keep_alive.cpp)
// sleeps, probes, reads the shared state and runs the connect tries that the actions ask for and
// hands back what it found; the machine keeps the tick count and the count of failed tries and
// decides when to probe, when to reconnect, how long to wait and when a failure is shown.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "shell/core/connection_types.hpp"
#include "shell/core/navigation_state.hpp"
#include "shell/core/settings.hpp"

namespace tessellon::shell::keep_alive {

struct Timing {
  std::chrono::milliseconds tick{2000};
  std::uint32_t probe_every = 15;  // ticks
  std::chrono::milliseconds probe_limit{3000};
  std::chrono::milliseconds second_probe_after{2000};
  std::chrono::milliseconds first_delay{5000};  // before the second try; doubles from there
  std::chrono::milliseconds longest_delay{60000};
};

// The wait before try `n` (0-based): none for the first, then 5, 10, 20, 40 and 60 s from there on.
std::chrono::milliseconds reconnect_delay(const Timing& timing, std::uint32_t n);

// What `main` shows, read under "shell state".
struct PageLook {
  MainSpace space = MainSpace::ShellPage;
  bool lost_page = false;  // a shell page, and it is `connection-lost`
};

// The connection in use, read under "shell state" after a tick.
struct Look {
  bool current = true;  // the context epoch still equals the attempt
  enum class Remote { None, Ended, Alive } remote = Remote::None;
  std::string origin;  // when alive
};

// Whether a failed try replaces what `main` shows: the first of a series only refreshes the
// `connection-lost` page; later ones also replace the other machine's workbench.
bool show_failed_try(std::uint32_t in_a_row, const PageLook& page);

namespace event {
struct Started {};
struct Ticked {  // after a `Sleep` while watching
  Look look;
};
struct Probed {
  bool healthy = false;
};
struct SecondProbeDue {};
// The connection in use was taken out of the shared state (under the lock).
struct TakenOut {
  bool current = false;    // the epoch still equals the attempt
  bool had_one = false;    // there was a connection to take
};
struct Done {};  // an action without an answer was carried out
// After the wait before a try: the epoch, and the connection as saved now (none: removed).
struct DelayOver {
  bool current = false;
  std::optional<Connection> connection;
};
struct TryFailed {
  ConnectFailure failure;
};
// The failure was counted in `reconnect_failures`: its new value, or none when the epoch moved.
struct FailureCounted {
  std::optional<std::uint32_t> in_a_row;
  PageLook page;
};
struct TrySucceeded {
  bool origin_changed = false;  // the old local port could not be kept
  PageLook page;                // read before the connection is stored
};
struct TryCancelled {};
struct Marked {
  bool accepted = false;
};
}  // namespace event

using Event = std::variant<event::Started, event::Ticked, event::Probed, event::SecondProbeDue,
                           event::TakenOut, event::Done, event::DelayOver, event::TryFailed,
                           event::FailureCounted, event::TrySucceeded, event::TryCancelled,
                           event::Marked>;

namespace action {
// Wait, then look at the connection in use (`Ticked`).
struct Tick {
  std::chrono::milliseconds wait{};
};
struct Probe {
  std::string origin;
  std::chrono::milliseconds limit{};
};
// Wait before probing again (`SecondProbeDue`).
struct WaitToProbeAgain {
  std::chrono::milliseconds wait{};
};
// Take the connection in use out of the shared state, if the epoch still holds (`TakenOut`).
struct TakeOut {};
struct Warn {
  std::string line;
};
// End the taken tunnel, wait for its ssh to exit, and hold its local port (`Done`).
struct EndOldTunnel {};
// Hold the old local port again, closing a hold left over (`Done`).
struct HoldPortAgain {};
// Wait, then look at the epoch and the saved connection (`DelayOver`).
struct Delay {
  std::chrono::milliseconds wait{};
};
// `connect_remote` with the connection and the held port, if any.
struct TryConnect {
  Connection connection;
};
// Add one to `reconnect_failures` unless the epoch moved (`FailureCounted`).
struct CountFailure {};
struct ShowFailure {
  std::string label;
  std::string message;
};
// `mark_connected` with the new connection (`Marked`).
struct MarkConnected {};
// Show the other machine's workbench at its last route (`Done`).
struct ReloadWorkbench {};
struct End {};
}  // namespace action

using Action =
    std::variant<action::Tick, action::Probe, action::WaitToProbeAgain, action::TakeOut,
                 action::Warn, action::EndOldTunnel, action::HoldPortAgain, action::Delay,
                 action::TryConnect, action::CountFailure, action::ShowFailure,
                 action::MarkConnected, action::ReloadWorkbench, action::End>;

class Machine {
 public:
  explicit Machine(Timing timing = {}) : timing_(timing) {}

  Action next(const Event& event);
  bool ended() const { return step_ == Step::Ended; }
  std::uint32_t ticks() const { return ticks_; }
  std::uint32_t failed_tries() const { return failed_tries_; }

 private:
  enum class Step {
    NotStarted,
    Watching,
    FirstProbe,
    WaitingToProbe,
    SecondProbe,
    TakingOut,
    Warned,
    EndingTunnel,
    Waiting,
    Trying,
    Holding,
    Counting,
    WarnedFailure,
    ShownFailure,
    Marking,
    Reloading,
    Ended
  };

  Action end();
  Action tick();
  Action take_out();
  Action delay();

  Timing timing_;
  Step step_ = Step::NotStarted;
  std::uint32_t ticks_ = 0;
  std::uint32_t failed_tries_ = 0;  // `n`: tries of this series that failed
  std::optional<Connection> connection_;
  std::string origin_;
  ConnectionStep last_step_ = ConnectionStep::Ssh;
  std::optional<action::ShowFailure> pending_show_;
  bool reload_after_mark_ = false;
};

}  // namespace tessellon::shell::keep_alive
