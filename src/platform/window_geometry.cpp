// What a window's frame goes through: kept windows (`main`, `agents`) are restored from the
// state file and follow their geometry as the user changes it; focus, moves and close requests
// are reported to the window-event hook.

#include "desktop/window_state_file.hpp"
#include "platform/window_placement.hpp"
#include "platform/window_set_entry.hpp"
#include "runtime/c_edge.hpp"

namespace tessellon::platform {
namespace {

// Kept windows follow their own geometry and state as the user changes them.
gboolean track_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto& tracked = *static_cast<desktop::WindowState*>(data);
  GtkWindow* window = GTK_WINDOW(widget);
  // An unrealized widget has no GDK window yet; its flags count as empty, so it is treated as a
  // normal window.
  const GdkWindowState flags = gtk_widget_get_window(widget)
                                   ? gdk_window_get_state(gtk_widget_get_window(widget))
                                   : GdkWindowState{};
  // A maximized or fullscreen frame must not overwrite the normal one: a window of 1200x800 that
  // is maximized to 1920x1080 keeps 1200x800 as the size to return to.
  if ((flags & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) == 0) {
    platform::read_normal_geometry(window, tracked);
  }
  return FALSE;
}

gboolean track_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto& tracked = *static_cast<desktop::WindowState*>(data);
  // Read from the full new state rather than the changed bits, so both flags are right after each
  // event.
  tracked.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  tracked.fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

gboolean mark_closing(GtkWidget*, GdkEvent*, gpointer data) {
  *static_cast<bool*>(data) = true;
  // FALSE lets the close go on to the other handlers; this one only leaves a mark for the show and
  // hide handlers.
  return FALSE;
}

}  // namespace

// Returns true only if a stored state was found and applied. `keep_states_in` must have run
// before, since without a state file no window is kept.
bool WindowSetAccess::keep_geometry(WindowSet& set, WindowSet::Entry& entry, GtkWidget* window,
                                    const WindowSpec& spec) {
  using Entry = WindowSet::Entry;
  entry.kept = set.state_file_.has_value() && desktop::keeps_window_state(spec.label);
  // The spec's size is the starting point for a window with no stored state.
  entry.tracked = desktop::WindowState{.width = spec.width, .height = spec.height};
  bool placed = false;
  if (entry.kept) {
    if (auto stored = set.states_.find(spec.label); stored != set.states_.end()) {
      entry.tracked = stored->second;
      placed = apply_window_state(entry.window, stored->second);
    }
    // Connected after the stored state is applied, so signals emitted while applying it do not
    // write back into `tracked`. The handlers hold pointers into `entry`, which must stay in place
    // as long as the window can emit.
    g_signal_connect(window, "configure-event", G_CALLBACK(track_configure), &entry.tracked);
    g_signal_connect(window, "window-state-event", G_CALLBACK(track_window_state), &entry.tracked);
    g_signal_connect(window, "delete-event", G_CALLBACK(mark_closing), &entry.closing);
    g_signal_connect(window, "show", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       auto* e = static_cast<Entry*>(data);
                       if (!e->closing) e->tracked.visible = true;
                     }),
                     &entry);
    g_signal_connect(window, "hide", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       auto* e = static_cast<Entry*>(data);
                       // The hide that comes with closing is not the user's choice. Without this
                       // test, a window open until it was closed would be saved as hidden.
                       if (!e->closing) e->tracked.visible = false;
                     }),
                     &entry);
  }
  return placed;
}

void WindowSetAccess::report_events(WindowSet& set, WindowSet::Entry& entry, GtkWidget* window) {
  using Entry = WindowSet::Entry;
  // Handlers are connected only if the hook is already set, so a hook installed later hears
  // nothing from this window.
  if (set.events_) {
    auto report = [](Entry* e, WindowEvent event) {
      // Checked again for each event, because the hook may have been cleared since the handlers
      // were connected.
      if (!e->owner->events_) return;
      guard_c_edge("a window event", [&] { e->owner->events_(e->label, event); });
    };
    // The GTK callbacks must be captureless to convert to C function pointers; static storage lets
    // them use the reporter without capturing it.
    static decltype(report) reporter = report;
    g_signal_connect(window, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer d) {
                       reporter(static_cast<Entry*>(d), WindowEvent::FocusGained);
                       return FALSE;
                     }),
                     &entry);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer d) {
                       reporter(static_cast<Entry*>(d), WindowEvent::FocusLost);
                       return FALSE;
                     }),
                     &entry);
    // GTK sends this event for a change of size as well, so a resize is also reported as Moved.
    g_signal_connect(window, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer d) {
                       reporter(static_cast<Entry*>(d), WindowEvent::Moved);
                       return FALSE;
                     }),
                     &entry);
    // A new scale factor moves the window's content as a move would.
    g_signal_connect(window, "notify::scale-factor",
                     G_CALLBACK(+[](GObject*, GParamSpec*, gpointer d) {
                       reporter(static_cast<Entry*>(d), WindowEvent::Moved);
                     }),
                     &entry);
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer d) {
                       reporter(static_cast<Entry*>(d), WindowEvent::CloseRequested);
                       // The hook is only told: FALSE means this handler does not hold the close
                       // back.
                       return FALSE;
                     }),
                     &entry);
  }
}

void WindowSet::keep_states_in(std::filesystem::path file) {
  // Loading comes first because the next line moves the path away.
  states_ = desktop::load_window_states(file);
  state_file_ = std::move(file);
}

std::optional<desktop::WindowState> WindowSet::kept_state(std::string_view label) const {
  // An open kept window's live state wins over the stored one.
  if (auto it = entries_.find(label); it != entries_.end() && it->second->kept) {
    desktop::WindowState state = it->second->tracked;
    // No handler tracks decoration, so it is read from the window itself while there is one.
    if (it->second->window) state.decorated = gtk_window_get_decorated(it->second->window);
    return state;
  }
  if (auto it = states_.find(label); it != states_.end()) return it->second;
  return std::nullopt;
}

// Without a state file there is nothing to save, which counts as success.
std::expected<void, std::string> WindowSet::save_states() {
  if (!state_file_) return {};
  for (const auto& [label, entry] : entries_) {
    // `kept_state` also falls back to stored states, so `kept` is tested to refresh only windows
    // that are really tracked.
    if (auto state = kept_state(label); state && entry->kept)
      states_.insert_or_assign(label, *state);
  }
  // The whole map is written: with only `main` open, the record loaded for `agents` is saved again
  // unchanged.
  return desktop::save_window_states(*state_file_, states_);
}

}  // namespace tessellon::platform
