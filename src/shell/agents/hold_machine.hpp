#pragma once
// The agents hold's decisions, without tools, timers or windows: the verdict of a poll, how long
// the loop waits before the next one, when a Finish hold lapses for silence and when the local
// service may be asked again to catch up. The loop in hold_loop.cpp carries the actions out.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "cli/agents_replies.hpp"
#include "shell/agents/hold_timing.hpp"
#include "shell/boot/agents_at_boot.hpp"
#include "shell/core/agents_types.hpp"
#include "shell/core/shell_model.hpp"

namespace tessellon::shell {

// How many replacement attempts a Finish hold makes before it lapses.
inline constexpr std::uint32_t kMaxServiceReplaceAttempts = 3;

// The error line of the agents window when a stop left `n` agents running.
std::string still_running_message(std::size_t n);

enum class HoldProgress { StillRunning, VersionUnknown, NeedsReplace, Finished };

// What a poll's answer means for the hold.
HoldProgress hold_verdict(const AgentsHold& hold, const cli::DesktopAgents& agents);

// What decides the pace of the polls at one instant.
struct PaceFacts {
  bool window_present = false;
  std::optional<MonoTime> window_open_since;
  bool stop_pending = false;     // an agent is stopping and the stop is recent
  bool notice_on_screen = false;  // the hold's notice has been shown
  MonoTime hold_since;
};
std::chrono::steady_clock::duration hold_poll_interval(const PaceFacts& facts, MonoTime now,
                                                       const HoldTiming& timing);

// Whether a stop asked for at `last_stop_at` still counts as pending for an agent that is stopping.
bool stop_is_pending(bool some_stopping, std::optional<MonoTime> last_stop_at, MonoTime now,
                     const HoldTiming& timing);

// The loop's next move after one look at the model.
namespace loop_step {
struct End {};  // no live hold: the loop ends
struct Wait {   // until the time passes or the loop is woken
  std::chrono::steady_clock::duration for_;
};
struct Poll {  // ask the tool now, for this hold
  AgentsHold hold;
};
}  // namespace loop_step
using LoopStep = std::variant<loop_step::End, loop_step::Wait, loop_step::Poll>;

// What to do with a poll's answer.
enum class PollStep {
  Drop,     // the live hold changed meanwhile
  Lapse,    // a Finish hold's service has been silent too long
  Skip,     // no answer: try again at the next poll
  Advance,  // move the hold on with the answer
};

// The state the loop keeps between passes.
class HoldLoopMachine {
 public:
  HoldLoopMachine(MonoTime start, HoldTiming timing) : last_poll_(start), timing_(timing) {}

  struct Look {
    MonoTime now;
    bool window_present = false;
    std::optional<AgentsHold> live_hold;
    bool some_stopping = false;
    std::optional<MonoTime> last_stop_at;
    bool notice_on_screen = false;
    bool stopping_all = false;
  };
  LoopStep look(const Look& look);

  struct Answer {
    MonoTime now;  // when the poll ended
    bool same_hold = true;
    bool answered = false;
    bool version_known = false;  // the answer names the service's version
    bool agents_running = false;
  };
  PollStep polled(const Answer& answer);
  // The hold was moved on; the next poll counts from `now`.
  void advanced(MonoTime now) { last_poll_ = now; }

  MonoTime last_poll() const { return last_poll_; }

 private:
  std::optional<AgentsHold> seen_;
  MonoTime hold_since_{};
  std::optional<MonoTime> window_open_since_;
  std::optional<MonoTime> silent_since_;
  MonoTime last_poll_;
  HoldTiming timing_;
};

// Whether a hold whose service still runs an older version may ask it to catch up now.
enum class ReplaceStep { Replace, Lapse, NotYet };
ReplaceStep replace_step(const ServiceReplaceAttempts& attempts, MonoTime now,
                         const HoldTiming& timing);

}  // namespace tessellon::shell
