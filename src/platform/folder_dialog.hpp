#pragma once
// The folder chooser that a task awaits: a GTK file chooser in folder mode, built and shown on
// the main thread, modal to its parent when there is one.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/dialogs.hpp"

namespace tessellon::platform {

Task<std::optional<std::filesystem::path>> folder_dialog_impl(DialogParent parent,
                                                              std::string title);

// The chosen folder; none when the user cancelled or closed the chooser, when the choice is not
// a local path, or when the chooser could not be shown.
inline Task<std::optional<std::filesystem::path>> folder_dialog(DialogParent parent,
                                                                std::string title) {
  return folder_dialog_impl(std::move(parent), std::move(title));
}

}  // namespace tessellon::platform
