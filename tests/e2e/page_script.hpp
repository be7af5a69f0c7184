#pragma once
// Running a script in a window test's page as the user would (the engine counts a script run
// through the view as a click), and reading what a script gives back. Each call waits until it
// has run.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "e2e/spin.hpp"

namespace tessellon::testing {

// Runs `script` in the page and hands its value to `read` (not called on an error). Past `limit`
// the call gives up; a value that comes later is dropped, since `read` may hold the caller's
// locals.
inline void evaluate_in_page(WebKitWebView* view, const std::string& script,
                             const std::function<void(JSCValue*)>& read,
                             std::chrono::milliseconds limit = std::chrono::seconds(15),
                             asio::io_context* io = nullptr) {
  struct Call {
    const std::function<void(JSCValue*)>* read;
    bool done = false;
    bool abandoned = false;  // the caller returned: only the callback holds the call
  };
  auto* call = new Call{&read};
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* call = static_cast<Call*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) {
          if (!call->abandoned) (*call->read)(value);
          g_object_unref(value);
        }
        if (error != nullptr) g_error_free(error);
        if (call->abandoned) {
          delete call;
        } else {
          call->done = true;
        }
      },
      call);
  spin_until([&] { return call->done; }, limit, io);
  if (call->done) {
    delete call;
  } else {
    call->abandoned = true;
  }
}

inline void run_as_user(WebKitWebView* view, const char* script, asio::io_context* io = nullptr) {
  evaluate_in_page(
      view, script, [](JSCValue*) {}, std::chrono::seconds(15), io);
}

// The script's result as text ("" when undefined, null or an error).
inline std::string page_text(WebKitWebView* view, const std::string& script) {
  std::string text;
  evaluate_in_page(
      view, script,
      [&](JSCValue* value) {
        if (jsc_value_is_undefined(value) || jsc_value_is_null(value)) return;
        gchar* chars = jsc_value_to_string(value);
        text = chars;
        g_free(chars);
      },
      std::chrono::seconds(5));
  return text;
}

// The script's result as JSON text ("" on an error).
inline std::string page_json(WebKitWebView* view, const std::string& script) {
  std::string json;
  evaluate_in_page(view, script, [&](JSCValue* value) {
    gchar* chars = jsc_value_to_json(value, 0);
    json = chars != nullptr ? chars : "";
    g_free(chars);
  });
  return json;
}

// A real click of the user's at (`x`, `y`) of the view, as the toolkit hands it to the engine:
// the page sees trusted events, in whichever frame lies there.
inline void click_in_view(WebKitWebView* view, double x, double y, asio::io_context* io = nullptr) {
  GtkWidget* widget = GTK_WIDGET(view);
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!gtk_widget_get_has_window(widget)) {
    GtkAllocation at{};
    gtk_widget_get_allocation(widget, &at);
    x += at.x;
    y += at.y;
  }
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget)));
  for (const GdkEventType type : {GDK_MOTION_NOTIFY, GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    const auto time = static_cast<guint32>(g_get_monotonic_time() / 1000);
    if (type == GDK_MOTION_NOTIFY) {
      event->motion.window = GDK_WINDOW(g_object_ref(window));
      event->motion.time = time;
      event->motion.x = x;
      event->motion.y = y;
    } else {
      event->button.window = GDK_WINDOW(g_object_ref(window));
      event->button.time = time;
      event->button.x = x;
      event->button.y = y;
      event->button.button = 1;
      event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
    }
    gdk_event_set_device(event, pointer);
    gtk_widget_event(widget, event);
    gdk_event_free(event);
    spin_for(std::chrono::milliseconds(30), io);
  }
}

// A key of the user's held down in the view: `presses` presses, as the toolkit sends them while
// the key repeats, then its release. The page sees trusted key events.
inline void hold_key_in_view(WebKitWebView* view, guint keyval, int presses,
                             asio::io_context* io = nullptr) {
  GtkWidget* widget = GTK_WIDGET(view);
  gtk_widget_grab_focus(widget);
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
  guint16 code = 0;
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys,
                                        &count) &&
      count > 0) {
    code = static_cast<guint16>(keys[0].keycode);
  }
  g_free(keys);
  for (int i = 0; i <= presses; ++i) {
    GdkEvent* event = gdk_event_new(i < presses ? GDK_KEY_PRESS : GDK_KEY_RELEASE);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    event->key.time = static_cast<guint32>(g_get_monotonic_time() / 1000);
    event->key.keyval = keyval;
    event->key.hardware_keycode = code;
    event->key.state = 0;
    gdk_event_set_device(event, keyboard);
    gtk_widget_event(widget, event);
    gdk_event_free(event);
    spin_for(std::chrono::milliseconds(30), io);
  }
}

// Runs `script` in the page's own click handler after a real click at the page's top left
// corner (which must lie in the page itself, not in a frame): what the script starts counts as
// the user's click in the page. The click does nothing else there. The page may replace its
// document meanwhile (a reload of its own): the handler waits in the document shown now and in
// each one the view loads until the click ran, so whichever of them the click lands in runs the
// script, once; a click whose press and release came to different documents is no click, and
// is given again, as a user would. Waits until the handler says it ran; a click that never ran
// fails the test.
inline void click_as_user(WebKitWebView* view, const std::string& script,
                          asio::io_context* io = nullptr) {
  static unsigned calls = 0;
  const std::string call = std::to_string(++calls);
  // Set up once per document and call; a handler of an earlier call left in a document does
  // nothing.
  const std::string listen =
      "if (window.__clickListens !== " + call + ") { window.__clickListens = " + call + ";"
      " window.__clickCall = " + call + "; let pressed = false;"
      " const tell = (what) => window.webkit.messageHandlers.testClick.postMessage(what);"
      " window.addEventListener('mousedown', (event) => {"
      " if (event.isTrusted) pressed = true; }, {capture: true});"
      " window.addEventListener('mouseup', (event) => {"
      " if (event.isTrusted && !pressed && window.__clickCall === " + call + ") tell('missed');"
      " }, {capture: true});"
      " window.addEventListener('click', (event) => {"
      " if (window.__clickCall !== " + call + ") return; window.__clickCall = 0;"
      " event.preventDefault(); event.stopImmediatePropagation(); tell('ran');\n" + script +
      "\n}, {capture: true}); } 0";
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  struct Told {
    bool ran = false;
    bool missed = false;
  } told;
  webkit_user_content_manager_register_script_message_handler(content, "testClick");
  const gulong handler = g_signal_connect(
      content, "script-message-received::testClick",
      G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        auto* told = static_cast<Told*>(data);
        gchar* what = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
        (g_strcmp0(what, "ran") == 0 ? told->ran : told->missed) = true;
        g_free(what);
      }),
      &told);
  // Documents the view commits from here on get the handler as they start; the one shown now
  // gets it next (the engine takes both in this order).
  WebKitUserScript* in_new_documents =
      webkit_user_script_new(listen.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, in_new_documents);
  evaluate_in_page(view, listen, [](JSCValue*) {}, std::chrono::seconds(15), io);
  for (int clicks = 0; clicks < 5 && !told.ran; ++clicks) {
    told.missed = false;
    click_in_view(view, 2, 2, io);
    spin_until([&] { return told.ran || told.missed; }, std::chrono::seconds(15), io);
    if (!told.missed) break;
  }
  webkit_user_content_manager_remove_script(content, in_new_documents);
  webkit_user_script_unref(in_new_documents);
  g_signal_handler_disconnect(content, handler);
  webkit_user_content_manager_unregister_script_message_handler(content, "testClick");
  if (!told.ran) ADD_FAILURE() << "the click never reached the page's handler";
}

}  // namespace tessellon::testing
