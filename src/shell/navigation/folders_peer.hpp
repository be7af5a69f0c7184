#pragma once
// What the rooms below folders call in them: the folder chooser and the open-folder page
// (folders/).

#include <optional>
#include <string>
#include <string_view>

#include "runtime/task.hpp"
#include "shell/core/shell.hpp"
#include "shell/core/view.hpp"

namespace tessellon::shell {

// Folders (project_folders.hpp).

// Opens the folder chooser; a chosen folder is remembered and added. Cancelling changes nothing.
Task<void> choose_folder(ShellRef shell);
// The folder's last path component, else the whole path, as text.
std::string folder_display_name(std::string_view folder);
void show_open_folder_page(const ShellRef& shell, OpenFolderState state, std::string folder_name,
                           std::optional<std::string> message);

}  // namespace tessellon::shell
