#pragma once
// Bringing `main` forward.

#include "shell/core/shell.hpp"

namespace tessellon::shell {

// Shows, un-minimises and focuses `main`.
void bring_main_forward(Shell& shell);

}  // namespace tessellon::shell
