#pragma once
// The folder chooser that a task awaits: a GTK file chooser in folder mode, built and shown on
// the main thread, modal to its parent when there is one, open in a given folder.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/dialogs.hpp"

namespace tessellon::platform {

Task<std::optional<std::filesystem::path>> folder_dialog_impl(DialogParent parent,
                                                              std::string title,
                                                              std::filesystem::path start);

// The chosen folder; none when the user cancelled or closed the chooser, when the choice is not
// a local path, or when the chooser could not be shown. It opens in `start` unless that is empty.
inline Task<std::optional<std::filesystem::path>> folder_dialog(DialogParent parent,
                                                                std::string title,
                                                                std::filesystem::path start) {
  return folder_dialog_impl(std::move(parent), std::move(title), std::move(start));
}

}  // namespace tessellon::platform
