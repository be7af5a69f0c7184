#include "app/run.hpp"

#include <gtk/gtk.h>

#include "runtime/child_process.hpp"
#include "runtime/glib_log_bridge.hpp"
#include "util/logging.hpp"

namespace tessellon::app {
namespace {

void on_activate(GtkApplication* app, gpointer) {
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), "Tessellon");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_widget_show_all(window);
}

}  // namespace

int run(int argc, char** argv) {
  process::ignore_sigpipe();
  route_glib_logs();
  logging::get("tessellon_desktop_lib")->info("starting Tessellon {}", TESSELLON_APP_VERSION);
  GtkApplication* app = gtk_application_new("org.tessellon.desktop", G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), nullptr);
  const int status = g_application_run(G_APPLICATION(app), argc, argv);
  g_object_unref(app);
  return status;
}

}  // namespace tessellon::app
