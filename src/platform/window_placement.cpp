/*
 * Moves size, position and window modes between GTK and a desktop::WindowState. apply_window_state
 * hands the rectangles of the present monitors to desktop::position_on_screen and moves the window
 * when that agrees; read_normal_geometry fills the state back in from the window, and outer_rect
 * measures without touching any state.
 */
#include "platform/window_placement.hpp"

#include <vector>

namespace tessellon::platform {
namespace {

std::vector<desktop::ScreenArea> screens_of(GtkWindow* window) {
  std::vector<desktop::ScreenArea> screens;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkRectangle area{};
    // Geometry is in desktop coordinates, not per monitor: with two 1920 wide monitors side by
    // side, the right one starts at x 1920.
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
    screens.push_back({area.x, area.y, area.width, area.height});
  }
  return screens;
}

}  // namespace

bool apply_window_state(GtkWindow* window, const desktop::WindowState& state) {
  gtk_window_set_default_size(window, state.width, state.height);
  gtk_window_set_decorated(window, state.decorated);
  // This result guards the dereference of state.position below, so position_on_screen has to
  // return false for a state that holds no position.
  const bool placed = desktop::position_on_screen(state, screens_of(window));
  if (placed) {
    gtk_window_set_position(window, GTK_WIN_POS_NONE);
    gtk_window_move(window, state.position->x, state.position->y);
  }
  // The two flags do not affect the result: a maximised window whose kept position was refused
  // still returns false.
  if (state.maximized) gtk_window_maximize(window);
  if (state.fullscreen) gtk_window_fullscreen(window);
  return placed;
}

void read_normal_geometry(GtkWindow* window, desktop::WindowState& state) {
  int width = 0;
  int height = 0;
  gtk_window_get_size(window, &width, &height);
  // Width and height change together or not at all: a reading of 800 by 0 keeps the old pair. The
  // position below is written either way.
  if (width > 0 && height > 0) {
    state.width = width;
    state.height = height;
  }
  int x = 0;
  int y = 0;
  gtk_window_get_position(window, &x, &y);
  state.position = desktop::WindowPosition{x, y};
}

shell::WindowRect outer_rect(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  // Before the widget is realised there is no GdkWindow to ask for frame extents. The fallback
  // uses GTK's own numbers, whose size leaves out the decorations a window manager adds.
  if (gdk && gtk_widget_get_realized(GTK_WIDGET(window))) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    return shell::WindowRect{.x = static_cast<double>(frame.x),
                             .y = static_cast<double>(frame.y),
                             .width = static_cast<double>(frame.width),
                             .height = static_cast<double>(frame.height)};
  }
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(window, &x, &y);
  gtk_window_get_size(window, &width, &height);
  return shell::WindowRect{.x = static_cast<double>(x),
                           .y = static_cast<double>(y),
                           .width = static_cast<double>(width),
                           .height = static_cast<double>(height)};
}

}  // namespace tessellon::platform
