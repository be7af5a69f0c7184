#pragma once
// Reaching the windows' pages: bringing `main` forward, running a script in a page.

#include <expected>
#include <string>
#include <string_view>

#include "shell/core/shell.hpp"

namespace tessellon::shell {

// Shows, un-minimises and focuses `main`.
void bring_main_forward(Shell& shell);

// Runs `script` in the page of the window `label` (the page's own script world); fails when
// there are no windows or no such window. The script's outcome is not awaited.
std::expected<void, std::string> eval_in_webview(Shell& shell, std::string_view label,
                                                 std::string script);

}  // namespace tessellon::shell
