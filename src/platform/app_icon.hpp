#pragma once
// The app's icon on every window and in the About dialog: the icon theme's
// "org.tessellon.desktop" when the app is installed, else the pictures built into the program
// (a build run from its own folder). Main thread, once GTK is up.

#include <gtk/gtk.h>

namespace tessellon::platform {

inline constexpr const char* kAppIconName = "org.tessellon.desktop";

// Every window opened from now on carries the app's icon.
void use_app_icon();

// Puts the app's icon on an About dialog as its logo.
void show_app_logo(GtkAboutDialog* dialog);

}  // namespace tessellon::platform
