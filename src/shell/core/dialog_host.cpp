/*
 * Forwards a message or a question to the shell's dialog host, which is looked up at the call and
 * not when the task is awaited. Without a host the caller gets a task that does nothing or answers
 * false.
 */
#include "shell/core/dialog_host.hpp"

namespace tessellon::shell {
namespace {

Task<void> no_dialog() {
  co_return;
}

Task<bool> no_answer() {
  co_return false;
}

}  // namespace

// Plain functions, not coroutines: their callers hand them temporaries.
Task<void> show_message(Shell& shell, std::string title, std::string message) {
  if (DialogHost* dialogs = dialog_host(shell)) {
    return dialogs->message(std::move(title), std::move(message));
  }
  return no_dialog();
}

Task<bool> ask(Shell& shell, std::string title, std::string message, std::string confirm_label) {
  if (DialogHost* dialogs = dialog_host(shell)) {
    return dialogs->confirm(std::move(title), std::move(message), std::move(confirm_label));
  }
  return no_answer();
}

}  // namespace tessellon::shell
