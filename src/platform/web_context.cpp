#include "platform/web_context.hpp"

namespace tessellon::platform {

WebKitWebContext* app_web_context(const desktop::WebDataFolders& folders) {
  static WebKitWebContext* const context = [&folders] {
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", folders.data.c_str(), "base-cache-directory",
        folders.cache.c_str(), nullptr);
    WebKitWebContext* made = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);  // the context holds it
    return made;
  }();
  return context;
}

}  // namespace tessellon::platform
