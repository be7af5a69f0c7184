// The app's icon under Xvfb: every window carries it (_NET_WM_ICON) and the About dialog shows
// it, from the built-in pictures while the icon theme does not know the app, and by its theme
// name once it does.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>

#include "platform/app_icon.hpp"
#include "unit/temp_dir.hpp"

namespace tessellon::platform {
namespace {

// The number of CARDINALs in the window's _NET_WM_ICON (0 when it has none).
gint net_wm_icon_length(GtkWidget* window) {
  GdkAtom type = GDK_NONE;
  gint format = 0;
  gint length = 0;
  guchar* data = nullptr;
  const gboolean found = gdk_property_get(
      gtk_widget_get_window(window), gdk_atom_intern_static_string("_NET_WM_ICON"),
      gdk_atom_intern_static_string("CARDINAL"), 0, G_MAXLONG, FALSE, &type, &format, &length,
      &data);
  g_free(data);
  return found ? length : 0;
}

void settle() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  gdk_display_sync(gdk_display_get_default());
}

TEST(AppIcon, EveryWindowAndTheAboutDialogCarryIt) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  ASSERT_FALSE(gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), kAppIconName));

  use_app_icon();
  GList* pictures = gtk_window_get_default_icon_list();
  EXPECT_EQ(g_list_length(pictures), 6u);
  g_list_free(pictures);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(window);
  settle();
  EXPECT_GT(net_wm_icon_length(window), 0);
  gtk_widget_destroy(window);

  GtkWidget* about = gtk_about_dialog_new();
  show_app_logo(GTK_ABOUT_DIALOG(about));
  GdkPixbuf* logo = gtk_about_dialog_get_logo(GTK_ABOUT_DIALOG(about));
  ASSERT_NE(logo, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(logo), 128);
  gtk_widget_destroy(about);

  // Installed: the theme's icon by name.
  testing::TempDir dir;
  const auto apps = dir.path() / "hicolor/48x48/apps";
  std::filesystem::create_directories(apps);
  std::filesystem::copy_file(
      std::filesystem::path(TESSELLON_SOURCE_DIR) / "packaging/icons/org.tessellon.desktop-48.png",
      apps / "org.tessellon.desktop.png");
  gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), dir.path().c_str());
  ASSERT_TRUE(gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), kAppIconName));
  use_app_icon();
  EXPECT_STREQ(gtk_window_get_default_icon_name(), kAppIconName);
  about = gtk_about_dialog_new();
  show_app_logo(GTK_ABOUT_DIALOG(about));
  EXPECT_STREQ(gtk_about_dialog_get_logo_icon_name(GTK_ABOUT_DIALOG(about)), kAppIconName);
  gtk_widget_destroy(about);
}

}  // namespace
}  // namespace tessellon::platform
