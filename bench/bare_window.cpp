// The floor for the start-up benchmark: a bare GtkApplication with one WebKit window loading one
// page from a custom scheme; the page's first script message is printed as "first page message".
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kPage =
    "<!doctype html><html><head><title>floor</title></head><body><p>floor</p><script>"
    "window.webkit.messageHandlers.floor.postMessage('ready');</script></body></html>";

// The requested path is never looked at, so any address under the scheme gets the same page.
void serve(WebKitURISchemeRequest* request, gpointer) {
  // The stream reads the literal in place. It needs no free function because the literal lives as
  // long as the process.
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, std::strlen(kPage), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(std::strlen(kPage)),
                                   "text/html");
  // The request holds its own reference to the stream while it reads, so this drops only the one
  // made here.
  g_object_unref(stream);
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  std::puts("first page message");
  // When stdout is a pipe it is block buffered, so without the flush a program timing this line
  // would see it late.
  std::fflush(stdout);
}

void activate(GtkApplication* app, gpointer) {
  WebKitWebContext* context = webkit_web_context_get_default();
  // Both scheme registrations come before the load at the end, which needs a handler for its
  // address.
  webkit_web_context_register_uri_scheme(context, "floor", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "floor");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The detail after the two colons must equal the handler name registered next, which is also the
  // name the page's script posts to.
  g_signal_connect(content, "script-message-received::floor", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "floor");
  // Both properties can only be set at construction, hence g_object_new with the pair.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://localhost/index.html");
}

}  // namespace

int main(int argc, char** argv) {
  // Takes effect only before GDK opens the display, which happens inside g_application_run.
  gdk_set_allowed_backends("x11");
  GtkApplication* app =
      gtk_application_new("org.tessellon.benchfloor", G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app, "activate", G_CALLBACK(activate), nullptr);
  const int status = g_application_run(G_APPLICATION(app), argc, argv);
  g_object_unref(app);
  return status;
}
