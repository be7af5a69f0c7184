#pragma once
// The web engine's context that every window of the app uses, with its website data and cache
// in the app's own folders (desktop/web_data_folders.hpp) rather than in the program-named ones
// the engine's default context would pick.

#include <webkit2/webkit2.h>

#include "desktop/web_data_folders.hpp"

namespace tessellon::platform {

// Made on the first call, on the main thread, and kept for the life of the process, as the
// engine's default context is; later calls return the same context, whatever their folders.
WebKitWebContext* app_web_context(const desktop::WebDataFolders& folders);

}  // namespace tessellon::platform
