// The window set's dialogs and web sessions for the shell: dialogs are parented to `main` while
// it exists, and cookies are swept from a window's own web view.

#include "platform/folder_dialog.hpp"
#include "platform/site_cookie_sweep.hpp"
#include "platform/window_set.hpp"

namespace tessellon::platform {
namespace {

// `main` on the main thread, or null when it (or the window set) is gone.
DialogParent main_parent(std::shared_ptr<WindowSet*> alive) {
  return [alive = std::move(alive)]() -> GtkWindow* {
    WindowSet* self = *alive;
    return self != nullptr ? self->window("main") : nullptr;
  };
}

}  // namespace

Task<bool> WindowSet::do_confirm(std::string title, std::string message,
                                 std::string confirm_label) {
  return confirm_dialog(main_parent(alive_), std::move(title), std::move(message),
                        std::move(confirm_label));
}

Task<void> WindowSet::do_message(std::string title, std::string message) {
  return message_dialog(main_parent(alive_), std::move(title), std::move(message));
}

Task<std::optional<std::filesystem::path>> WindowSet::do_choose_folder(
    std::string title, std::filesystem::path start) {
  return folder_dialog(main_parent(alive_), std::move(title), std::move(start));
}

Task<std::expected<std::size_t, std::string>> WindowSet::do_clear_site_cookies(std::string label,
                                                                               std::string origin) {
  WebViewLookup lookup = [alive = alive_, label = std::move(label)]() -> WebKitWebView* {
    WindowSet* self = *alive;
    return self != nullptr ? self->view(label) : nullptr;
  };
  return sweep_site_cookies(std::move(lookup), std::move(origin));
}

}  // namespace tessellon::platform
