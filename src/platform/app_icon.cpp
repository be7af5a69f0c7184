/*
 * Supplies the app's picture to windows and to the About dialog, choosing anew on each call
 * between the icon theme and the embedded PNGs.
 */
#include "platform/app_icon.hpp"

#include <app_icon_pngs.hpp>

namespace tessellon::platform {
namespace {

bool installed() {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  return theme != nullptr && gtk_icon_theme_has_icon(theme, kAppIconName);
}

// One of the built-in pictures; null when it does not decode.
GdkPixbuf* built_in(const generated::AppIconPng& png) {
  // The stream neither copies nor frees the PNG bytes, hence the null destroy function; they must
  // outlive it.
  GInputStream* stream = g_memory_input_stream_new_from_data(png.data, png.size, nullptr);
  GdkPixbuf* picture = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
  g_object_unref(stream);
  return picture;
}

}  // namespace

void use_app_icon() {
  if (installed()) {
    gtk_window_set_default_icon_name(kAppIconName);
    return;
  }
  GList* pictures = nullptr;
  for (const auto& png : generated::kAppIconPngs) {
    // A picture that does not decode is left out and the others are still used.
    if (GdkPixbuf* picture = built_in(png)) pictures = g_list_append(pictures, picture);
  }
  gtk_window_set_default_icon_list(pictures);
  // GTK holds its own references to the pictures, so the list and ours are released here.
  g_list_free_full(pictures, g_object_unref);
}

void show_app_logo(GtkAboutDialog* dialog) {
  if (installed()) {
    gtk_about_dialog_set_logo_icon_name(dialog, kAppIconName);
    return;
  }
  for (const auto& png : generated::kAppIconPngs) {
    // Only the 128-pixel picture serves as the logo; if it does not decode, the dialog's logo is
    // left as it was.
    if (png.pixels != 128) continue;
    if (GdkPixbuf* picture = built_in(png)) {
      gtk_about_dialog_set_logo(dialog, picture);
      g_object_unref(picture);
    }
  }
}

}  // namespace tessellon::platform
