#include "platform/menu_windows.hpp"

#include "shell/navigation/navigation_rules.hpp"

namespace tessellon::platform {

WebKitWebView* MenuWindows::main_view() const {
  auto set = windows_.lock();
  return set ? set->view("main") : nullptr;
}

void MenuWindows::reload_main() {
  if (WebKitWebView* view = main_view()) webkit_web_view_reload(view);
}

void MenuWindows::set_main_zoom(double factor) {
  if (WebKitWebView* view = main_view()) webkit_web_view_set_zoom_level(view, factor);
}

std::expected<void, std::string> MenuWindows::open_settings_window() {
  auto set = windows_.lock();
  if (!set) return std::unexpected(std::string("the windows are gone"));
  if (GtkWindow* open = set->window(kSettingsLabel)) {
    gtk_window_present(open);
    return {};
  }
  WindowSpec spec{.label = kSettingsLabel,
                  .url = shell::shell_page_url(kSettingsLabel),
                  .title = "Settings",
                  .width = 480,
                  .height = 480,
                  .prepare = [main = set->window("main")](GtkWindow* window) {
                    // Settings belong to `main`: kept above it, and closed with it.
                    if (main != nullptr) {
                      gtk_window_set_transient_for(window, main);
                      gtk_window_set_destroy_with_parent(window, TRUE);
                    }
                    gtk_window_set_resizable(window, FALSE);
                    // A dialog-type window gets no minimise or maximise button.
                    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
                    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
                  }};
  auto opened = set->open(spec);
  if (!opened) return std::unexpected(opened.error());
  if (GtkWindow* window = set->window(kSettingsLabel)) gtk_window_present(window);
  return {};
}

}  // namespace tessellon::platform
