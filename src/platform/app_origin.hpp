#pragma once
// The app's own origin: a custom scheme (secure, CORS-enabled) serving the embedded page table to
// the app's own page only, in the view the app loaded it in. What a view may get is kept on the
// view itself: nothing, the one document the app is loading there, or, once that committed,
// whatever that document asks for. A workbench page that may still run in the view gets nothing,
// whatever address the view shows. Not the `tessellon` scheme, which is the app's link scheme.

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

enum class AppDocument {
  None,     // no document of the app's runs in the view, or may still give way to another
  Loading,  // the app is loading its page there: only that document's own file is served
  Shown,    // the app's page committed there, and nothing else since
};

// What `view` may get from the app's origin; `uri` is the address the app loads, for `Loading`.
void set_app_document(WebKitWebView* view, AppDocument state, std::string_view uri = {});
AppDocument app_document(WebKitWebView* view);

// Serves `assets` on the app's origin in `context`. The table must outlive the context.
void register_app_origin(WebKitWebContext* context, const ipc::PageAssets& assets);

}  // namespace tessellon::platform
