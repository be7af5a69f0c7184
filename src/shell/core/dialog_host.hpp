#pragma once
// What the shell's flows need of the desktop's dialogs, each awaited from a task: a confirmation,
// a message and a folder chooser, all parented to `main` when it exists. The desktop layer
// implements it beside its window host (the same object serves both); tests use a stand-in.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "runtime/asio.hpp"
#include "shell/core/shell.hpp"

namespace tessellon::shell {

class DialogHost {
 public:
  virtual ~DialogHost() = default;

  // True only when the user chose the confirm button; "Cancel", closing the dialog or a dialog
  // that could not be shown give false.
  Task<bool> confirm(std::string title, std::string message, std::string confirm_label) {
    return do_confirm(std::move(title), std::move(message), std::move(confirm_label));
  }
  // Ends when the user has dismissed it (or it could not be shown).
  Task<void> message(std::string title, std::string message) {
    return do_message(std::move(title), std::move(message));
  }
  // The folder the user chose; none when the chooser was cancelled or closed, or the choice is
  // not a local path. The chooser opens in `start` (an empty path leaves it to the toolkit).
  Task<std::optional<std::filesystem::path>> choose_folder(std::string title,
                                                           std::filesystem::path start) {
    return do_choose_folder(std::move(title), std::move(start));
  }

 protected:
  // The public calls hand their arguments on by move: implementations may be coroutines.
  virtual Task<bool> do_confirm(std::string title, std::string message,
                                std::string confirm_label) = 0;
  virtual Task<void> do_message(std::string title, std::string message) = 0;
  virtual Task<std::optional<std::filesystem::path>> do_choose_folder(
      std::string title, std::filesystem::path start) = 0;
};

// The shell's dialogs: the page sink when it is one, else none (no windows, as in some tests).
inline DialogHost* dialog_host(Shell& shell) {
  return dynamic_cast<DialogHost*>(shell.app.pages.get());
}

// A message through the shell's dialogs; without them it is skipped.
Task<void> show_message(Shell& shell, std::string title, std::string message);
// A confirmation through the shell's dialogs; without them the answer is no.
Task<bool> ask(Shell& shell, std::string title, std::string message, std::string confirm_label);

}  // namespace tessellon::shell
