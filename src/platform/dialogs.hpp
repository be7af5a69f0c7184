#pragma once
// Confirm and message dialogs that a task awaits. Each dialog is built and shown on the main
// thread; the task waits for the user's answer without holding the main thread or any lock.

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "runtime/asio.hpp"

namespace tessellon::platform {

// Gives the dialog's parent on the main thread (`main` when it exists), or null for none.
using DialogParent = std::function<GtkWindow*()>;

Task<bool> confirm_dialog_impl(DialogParent parent, std::string title, std::string message,
                               std::string confirm_label);
Task<void> message_dialog_impl(DialogParent parent, std::string title, std::string message);

// True only when the user chose the confirm button; closing the dialog, "Cancel" or a dialog
// that could not be shown give false.
inline Task<bool> confirm_dialog(DialogParent parent, std::string title, std::string message,
                                 std::string confirm_label) {
  return confirm_dialog_impl(std::move(parent), std::move(title), std::move(message),
                             std::move(confirm_label));
}
// Ends when the user has closed the dialog (or it could not be shown).
inline Task<void> message_dialog(DialogParent parent, std::string title, std::string message) {
  return message_dialog_impl(std::move(parent), std::move(title), std::move(message));
}

}  // namespace tessellon::platform
