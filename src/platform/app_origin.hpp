#pragma once
// The app's own origin: a custom scheme (local, secure, CORS-enabled) serving the embedded page
// table to the app's own documents only.
// Not the `tessellon` scheme, which is the app's link scheme.

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "ipc/page_assets.hpp"

namespace tessellon::platform {

inline constexpr const char* kAppScheme = "tessellon-app";
inline constexpr std::string_view kAppOrigin = "tessellon-app://localhost";

// "tessellon-app://localhost/index.html", with `fragment` after a "#" when given.
std::string app_page_url(std::string_view fragment = {});

// True when `uri` is a document of the app's own origin (scheme and host equal).
bool is_app_origin(std::string_view uri);

// Serves `assets` on the app's origin in `context`. The table must outlive the context.
void register_app_origin(WebKitWebContext* context, const ipc::PageAssets& assets);

}  // namespace tessellon::platform
