#pragma once
// Where the shell records its usage events. The usage tracker implements this; until it is
// plugged in, `Shell` holds none and recording does nothing.

#include <chrono>
#include <optional>
#include <variant>

#include "cli/cli_error.hpp"

namespace tessellon::shell {

enum class FirstRunStep {
  Welcome,
  CliInstall,
  PathSetup,
  ProtocolCheck,
  Register,
  DaemonStart,
  Landed
};
enum class StepResult { Ok, Failed, Skipped };
enum class SignInVia { AppMenu, SignInScreen, DeepLink, Retry };
enum class SignOutVia { AppMenu, HostLink, DeepLink };

// "app.first_run_step": one step of the first run has ended.
struct FirstRunStepEvent {
  FirstRunStep step = FirstRunStep::Landed;
  StepResult result = StepResult::Ok;
  std::optional<cli::ErrorCode> error_code;
  std::optional<std::chrono::nanoseconds> duration;
  friend bool operator==(const FirstRunStepEvent&, const FirstRunStepEvent&) = default;
};

// The events the shell records itself; the tracker builds their wire properties.
using UsageRecord = std::variant<FirstRunStepEvent>;

class UsageSink {
 public:
  virtual ~UsageSink() = default;
  // Never waits on input or output and never fails; callable from any thread.
  virtual void record(const UsageRecord& event) = 0;
};

}  // namespace tessellon::shell
