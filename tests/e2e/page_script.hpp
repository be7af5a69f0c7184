#pragma once
// Running a script in a window test's page as the user would (the engine counts a script run
// through the view as a click), and reading what a script gives back. Each call waits until it
// has run.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "e2e/spin.hpp"

namespace tessellon::testing {

// Runs `script` in the page and hands its value to `read` (not called on an error).
inline void evaluate_in_page(WebKitWebView* view, const std::string& script,
                             const std::function<void(JSCValue*)>& read,
                             std::chrono::milliseconds limit = std::chrono::seconds(15),
                             asio::io_context* io = nullptr) {
  struct Call {
    const std::function<void(JSCValue*)>* read;
    bool done = false;
  } call{&read};
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* call = static_cast<Call*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) {
          (*call->read)(value);
          g_object_unref(value);
        }
        if (error != nullptr) g_error_free(error);
        call->done = true;
      },
      &call);
  spin_until([&] { return call.done; }, limit, io);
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

}  // namespace tessellon::testing
