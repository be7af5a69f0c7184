#include "platform/menu_windows.hpp"

#include "runtime/c_edge.hpp"
#include "shell/navigation/navigation_rules.hpp"

namespace tessellon::platform {
namespace {

// Escape and Ctrl+W close the settings window, as they close a dialog. The window sees the key
// before its page does; a select's open list holds the keyboard itself, so Escape still closes
// only that list.
gboolean close_settings_on_key(GtkWidget* widget, GdkEventKey* event, gpointer) {
  return guard_c_edge(
      "a key in the settings window",
      [&]() -> gboolean {
        const GdkModifierType mods = static_cast<GdkModifierType>(
            event->state & gtk_accelerator_get_default_mod_mask());
        const guint key = gdk_keyval_to_lower(event->keyval);
        const bool escape = key == GDK_KEY_Escape && mods == 0;
        const bool close = key == GDK_KEY_w && mods == GDK_CONTROL_MASK;
        if (!escape && !close) return FALSE;
        gtk_window_close(GTK_WINDOW(widget));
        return TRUE;
      },
      FALSE);
}

}  // namespace

WebKitWebView* MenuWindows::main_view() const {
  auto set = windows_.lock();
  return set ? set->view("main") : nullptr;
}

void MenuWindows::reload_main() {
  if (auto set = windows_.lock()) set->reload("main");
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
                    gtk_window_set_position(
                        window, main != nullptr ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
                    g_signal_connect(window, "key-press-event", G_CALLBACK(close_settings_on_key),
                                     nullptr);
                  }};
  auto opened = set->open(spec);
  if (!opened) return std::unexpected(opened.error());
  if (GtkWindow* window = set->window(kSettingsLabel)) gtk_window_present(window);
  return {};
}

}  // namespace tessellon::platform
