// Handing the window preference (`uiOpen`) to the tool. Changes are handed one at a time and a
// change made while one is handed waits for it, so the tool ends with the latest choice.

#include "cli/verbs.hpp"
#include "shell/navigation/updates_peer.hpp"
#include "util/logging.hpp"

namespace tessellon::shell {
namespace {

cli::OpenWith tool_word(UiOpen value) {
  switch (value) {
    case UiOpen::Desktop:
      return cli::OpenWith::App;
    case UiOpen::Browser:
      return cli::OpenWith::Browser;
    case UiOpen::Auto:
      break;
  }
  return cli::OpenWith::Auto;
}

Task<void> hand_one(ShellRef shell, UiOpen value) {
  auto log = logging::get("tessellon_desktop_lib::shell::updates");
  auto tool = cli_tool(*shell);
  if (!tool) {
    log->warn("could not hand the `tessellon ui` preference to the CLI: {}", tool.error());
    co_return;
  }
  auto handed = co_await cli::desktop_open_with(std::move(*tool), tool_word(value));
  if (!handed) {
    log->warn("could not hand the `tessellon ui` preference to the CLI: {}",
              cli::cli_error_text(handed.error()));
  }
}

}  // namespace

namespace detail {

void note_ui_preference(Shell& shell, UiOpen value) {
  lock_shell_state(shell)->ui_preference_waiting = value;
}

Task<void> hand_ui_preference_task(ShellRef shell) {
  // The task already handing a preference picks the waiting one up when it is done.
  if (std::exchange(lock_shell_state(*shell)->ui_preference_handing, true)) co_return;
  // Also when this task is abandoned, the next change starts a hand-over of its own.
  struct Handing {
    ShellRef shell;
    ~Handing() {
      if (shell) lock_shell_state(*shell)->ui_preference_handing = false;
    }
  } handing{shell};
  for (;;) {
    std::optional<UiOpen> next;
    {
      // Finding nothing waiting and ending the hand-over is one step, so a change noted meanwhile
      // either is found here or starts a task of its own.
      auto model = lock_shell_state(*shell);
      next = std::exchange(model->ui_preference_waiting, std::nullopt);
      if (!next) model->ui_preference_handing = false;
    }
    if (!next) {
      handing.shell.reset();
      co_return;
    }
    co_await hand_one(shell, *next);
  }
}

}  // namespace detail

}  // namespace tessellon::shell
