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

// Builds a dialog on the main thread, given its parent or null.
using DialogMaker = std::function<GtkWidget*(GtkWindow* owner)>;
// Reads the answer on the main thread, before the dialog is destroyed.
using DialogResponse = std::function<void(GtkDialog* dialog, gint response)>;

Task<bool> await_dialog_impl(DialogParent parent, DialogMaker make, DialogResponse on_response);

// Shows the dialog `make` builds, modal to its parent when there is one, and waits until it is
// answered or goes away (its parent closed): `on_response` runs only for an answer. False when
// the dialog could not be shown.
inline Task<bool> await_dialog(DialogParent parent, DialogMaker make, DialogResponse on_response) {
  return await_dialog_impl(std::move(parent), std::move(make), std::move(on_response));
}

Task<bool> confirm_dialog_impl(DialogParent parent, std::string title, std::string message,
                               std::string confirm_label);
Task<void> message_dialog_impl(DialogParent parent, std::string title, std::string message);

// A dialog headed by `title` with `message` below. True only when the user chose the confirm
// button, which stands after "Cancel" and is marked destructive; closing the dialog, "Cancel"
// or a dialog that could not be shown give false.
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
