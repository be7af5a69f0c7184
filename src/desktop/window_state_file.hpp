#pragma once
// Loading and saving ".window-state.json". A missing or unreadable file means no stored state;
// a save replaces the file whole (written beside it, then renamed).

#include <expected>
#include <filesystem>
#include <string>

#include "desktop/window_state.hpp"

namespace tessellon::desktop {

WindowStates load_window_states(const std::filesystem::path& file);

// Creates the folder when needed. Fails with the reason.
std::expected<void, std::string> save_window_states(const std::filesystem::path& file,
                                                    const WindowStates& states);

}  // namespace tessellon::desktop
