#pragma once
// The dispatcher of the pages' 29 commands: reads the arguments, applies the window rule, runs
// the body in its class and answers the page. Main thread.

#include "platform/window_set.hpp"
#include "shell/core/shell.hpp"

namespace tessellon::app {

void dispatch_command(const shell::ShellRef& shell, platform::WindowSet& windows,
                      platform::PageCall call, platform::CallReply reply);

}  // namespace tessellon::app
