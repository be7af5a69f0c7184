#pragma once
// Running a script in a window test's page as the user would (the engine counts a script run
// through the view as a click), and reading what a script gives back. Each call waits until it
// has run.

#include <webkit2/webkit2.h>

#include <string>

#include "e2e/spin.hpp"

namespace tessellon::testing {

inline void run_as_user(WebKitWebView* view, const char* script, asio::io_context* io = nullptr) {
  bool done = false;
  webkit_web_view_evaluate_javascript(
      view, script, -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) g_object_unref(value);
        if (error != nullptr) g_error_free(error);
        *static_cast<bool*>(data) = true;
      },
      &done);
  spin_until([&] { return done; }, std::chrono::seconds(15), io);
}

// Evaluates `script` in the page; its result as text ("" when undefined, null or an error).
inline std::string page_text(WebKitWebView* view, const std::string& script) {
  struct Result {
    bool done = false;
    std::string text;
  } result;
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* async, gpointer data) {
        auto* out = static_cast<Result*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), async, &error);
        if (value != nullptr) {
          if (!jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
            gchar* text = jsc_value_to_string(value);
            out->text = text;
            g_free(text);
          }
          g_object_unref(value);
        }
        if (error != nullptr) g_error_free(error);
        out->done = true;
      },
      &result);
  spin_until([&] { return result.done; }, std::chrono::seconds(5));
  return result.text;
}

}  // namespace tessellon::testing
