/*
 * Carries out the agents window's operations on the shared window set. The set is held weakly, so
 * each operation that needs it locks it first and, once it is gone, reports absence, returns an
 * error or does nothing. Creation describes the window in a spec, whose callback sets up the GTK
 * side, and then presents the result.
 */
#include "platform/agents_window.hpp"

#include <cmath>

#include "platform/window_placement.hpp"
#include "runtime/main_thread.hpp"
#include "shell/navigation/navigation_rules.hpp"

namespace tessellon::platform {

void AgentsWindows::post(std::function<void()> work) {
  post_to_main(std::move(work));
}

bool AgentsWindows::agents_window_exists() {
  auto windows = windows_.lock();
  return windows && windows->has_window(kAgentsLabel);
}

bool AgentsWindows::main_exists() {
  auto windows = windows_.lock();
  return windows && windows->window("main") != nullptr;
}

std::expected<shell::WindowRect, std::string> AgentsWindows::main_rect() {
  auto windows = windows_.lock();
  // A set that is gone and a missing `main` end in the same error.
  GtkWindow* main = windows ? windows->window("main") : nullptr;
  if (!main) return std::unexpected(std::string("the main window does not exist"));
  return outer_rect(main);
}

std::expected<void, std::string> AgentsWindows::create_agents_window(
    double width, double height, std::optional<shell::WindowRect> at) {
  auto windows = windows_.lock();
  if (!windows) return std::unexpected(std::string("the windows are gone"));
  // May be null; the agents window is then opened without a parent instead of failing.
  GtkWindow* main = windows->window("main");
  // GTK takes whole pixels, so sizes are rounded to the nearest, halves away from zero: 419.5
  // becomes 420.
  const int w = static_cast<int>(std::lround(width));
  const int h = static_cast<int>(std::lround(height));
  WindowSpec spec{.label = std::string(kAgentsLabel),
                  .url = shell::shell_page_url(kAgentsLabel),
                  .title = "Tessellon",
                  .width = w,
                  .height = h,
                  .prepare = [main, at, w, h](GtkWindow* window) {
                    gtk_window_set_resizable(window, FALSE);
                    // A dialog-type window gets no minimise or maximise button.
                    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
                    if (main) gtk_window_set_transient_for(window, main);
                    // A GTK window that cannot be resized takes its size from what its content
                    // requests, so the size is set on the child; the resize call alone would not
                    // fix it.
                    if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(window))) {
                      gtk_widget_set_size_request(child, w, h);
                    }
                    gtk_window_resize(window, w, h);
                    if (at) {
                      // Automatic placement is turned off before the move, so that it does not
                      // compete with the given coordinates. Without `at`, the window is centred on
                      // the screen.
                      gtk_window_set_position(window, GTK_WIN_POS_NONE);
                      gtk_window_move(window, static_cast<int>(std::lround(at->x)),
                                      static_cast<int>(std::lround(at->y)));
                    } else {
                      gtk_window_set_position(window, GTK_WIN_POS_CENTER);
                    }
                  }};
  auto opened = windows->open(spec);
  if (!opened) return std::unexpected(opened.error());
  // Looked up again by label, because open() is used here only for its success or error. If the
  // label has no window, nothing is presented and the call still succeeds.
  if (GtkWindow* window = windows->window(kAgentsLabel)) gtk_window_present(window);
  return {};
}

void AgentsWindows::focus_agents_window() {
  auto windows = windows_.lock();
  if (GtkWindow* window = windows ? windows->window(kAgentsLabel) : nullptr) {
    gtk_window_present(window);
  }
}

void AgentsWindows::close_agents_window() {
  if (auto windows = windows_.lock()) windows->close(kAgentsLabel);
}

}  // namespace tessellon::platform
