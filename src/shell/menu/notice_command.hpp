#pragma once
// The page's notice buttons: dismiss, the measured height and the notice's one link.

#include "shell/core/shell.hpp"

namespace tessellon::shell {

void dismiss_notice(const ShellRef& shell);
void fit_notice(const ShellRef& shell, double height);
// Runs the current notice's link. Reviewing agents keeps the notice; every other action (or
// none) clears it first.
void run_notice_action(const ShellRef& shell);

}  // namespace tessellon::shell
