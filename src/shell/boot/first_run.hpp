#pragma once

#include "shell/core/shell.hpp"

namespace tessellon::shell {

// Ends the first run once: sets `firstRunDone` and saves (a failure is logged), then records the
// landing step with the time since the step clock started. The test and the set are one step
// under "settings", so racing callers record the step once.
void finish_first_run(Shell& shell);

}  // namespace tessellon::shell
