#pragma once
// Running a script in a window test's page as the user would: the engine counts a script run
// through the view as a click, and the call waits until it has run.

#include <webkit2/webkit2.h>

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

}  // namespace tessellon::testing
