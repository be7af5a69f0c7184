/*
 * Keeps a set of labelled windows, each with a web view, from opening to destruction. open builds
 * an entry, connects its signals, stores it under its label and starts the first load; the destroy
 * signal leads to on_destroy, which saves the state of a kept window and frees the entry. Work
 * that runs later holds the shared alive_ cell and a label instead of an entry pointer, and looks
 * the entry up again when it runs. Downloads come in through a guard that asks admit_download for
 * a verdict.
 */
#include "platform/window_set.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "platform/app_origin.hpp"
#include "platform/window_set_entry.hpp"
#include "runtime/c_edge.hpp"
#include "util/log_targets.hpp"
#include "util/logging.hpp"

namespace tessellon::platform {

// Reached from a closed window and from the destructor's gtk_widget_destroy alike. The label is
// copied first because the erase at the end frees the entry and its own label with it; nothing may
// use entry after that.
void WindowSetAccess::on_destroy(GtkWidget*, gpointer data) {
  auto* entry = static_cast<WindowSet::Entry*>(data);
  WindowSet* owner = entry->owner;
  const std::string label = entry->label;
  owner->note_address(label, nullptr, false);
  // This has to come before window is cleared, as the decorations are read from the live window.
  // The rest of the state is what tracked last held, and it replaces any state stored earlier
  // under the label.
  if (entry->kept && entry->window) {
    entry->tracked.decorated = gtk_window_get_decorated(entry->window);
    owner->states_.insert_or_assign(label, entry->tracked);
  }
  entry->window = nullptr;
  // The view may outlive the window: its handlers point at this entry.
  if (entry->view) g_signal_handlers_disconnect_by_data(entry->view, entry);
  entry->view = nullptr;
  // The entry gives up its own reference here. Handlers go first, because another holder could
  // keep the object alive and its signals would then reach a freed entry.
  if (entry->content) {
    g_signal_handlers_disconnect_by_data(entry->content, entry);
    g_object_unref(entry->content);
    entry->content = nullptr;
  }
  owner->entries_.erase(label);
}

// Runs work once on the default main context, and can be called from another thread. GLib holds
// the heap copy: the destroy notify deletes it after the run, or without a run if the source is
// removed early.
void on_main_later(std::function<void()> work, gint priority) {
  auto* job = new std::function<void()>(std::move(work));
  g_idle_add_full(
      priority,
      [](gpointer data) -> gboolean {
        guard_c_edge("work for a window",
                     [data] { (*static_cast<std::function<void()>*>(data))(); });
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Gives null when the set is gone, the label is unknown or the view has been cleared. Use the
// result at once and do not store it, since on_destroy frees the entry.
WindowSet::Entry* WindowSetAccess::live_entry(const std::shared_ptr<WindowSet*>& alive,
                                              std::string_view label) {
  WindowSet* self = *alive;
  if (self == nullptr) return nullptr;
  auto found = self->entries_.find(label);
  if (found == self->entries_.end() || found->second->view == nullptr) return nullptr;
  return found->second.get();
}

// Captures copies, not the entry, which may be freed before the idle callback runs. If a window is
// closed and its label opened again meanwhile, the lookup finds the new entry, start_watches no
// longer matches made_for, and the work is dropped.
void WindowSetAccess::later_on_entry(const WindowSet::Entry& entry,
                                     std::function<void(WindowSet::Entry&)> work, gint priority) {
  on_main_later(
      [alive = entry.owner->alive_, label = entry.label, made_for = entry.start_watches,
       work = std::move(work)] {
        // A window opened again under that label is another entry.
        WindowSet::Entry* found = live_entry(alive, label);
        if (found != nullptr && found->start_watches == made_for) work(*found);
      },
      priority);
}

WindowSet::WindowSet(GtkApplication* app, WebKitWebContext* context, CallHandler handler)
    : app_(app),
      context_(context),
      handler_(std::move(handler)),
      alive_(std::make_shared<WindowSet*>(this)) {
  // The callback holds the shared cell and not this, so a download that arrives after the
  // destructor has cleared the cell is refused.
  downloads_ = std::make_unique<DownloadGuard>(context, [alive = alive_](WebKitWebView* view,
                                                                   WebKitDownload* download) {
    WindowSet* self = *alive;
    return self != nullptr && self->admit_download(view, download);
  });
  if (context_ != nullptr) answer_handoff_schemes(context_);
}

// The cell is cleared before any window goes, so callbacks set off by the teardown already find no
// set. The members still exist at this point, which lets on_destroy write to states_ and entries_.
WindowSet::~WindowSet() {
  *alive_ = nullptr;
  // The first entry is fetched anew on each pass because on_destroy changes the map. An entry
  // without a window gets no destroy signal, so it is erased directly; otherwise the loop would
  // not end.
  while (!entries_.empty()) {
    Entry& entry = *entries_.begin()->second;
    entry.closing = true;
    if (entry.window) {
      gtk_widget_destroy(GTK_WIDGET(entry.window));  // on_destroy erases the entry
    } else {
      entries_.erase(entries_.begin());
    }
  }
}

// For a label that already has a view, that view is returned and the rest of spec is ignored. A
// failed create_view returns before anything is stored, so the label stays free.
std::expected<WebKitWebView*, std::string> WindowSet::open(const WindowSpec& spec) {
  if (auto* existing = view(spec.label)) return existing;
  auto entry = std::make_unique<Entry>();
  entry->owner = this;
  entry->label = spec.label;
  if (auto made = WindowSetAccess::create_view(*this, *entry, spec); !made) {
    return std::unexpected(made.error());
  }
  WindowSetAccess::watch_navigation(*this, *entry);
  WindowSetAccess::watch_process_end(*entry);

  GtkWidget* window = app_ ? gtk_application_window_new(app_) : gtk_window_new(GTK_WINDOW_TOPLEVEL);
  entry->window = GTK_WINDOW(window);
  gtk_window_set_title(entry->window, spec.title.c_str());
  gtk_window_set_default_size(entry->window, spec.width, spec.height);
  if (spec.min_width > 0 || spec.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = spec.min_width;
    hints.min_height = spec.min_height;
    gtk_window_set_geometry_hints(entry->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  const bool placed = WindowSetAccess::keep_geometry(*this, *entry, window, spec);
  if (!placed) gtk_window_set_position(entry->window, GTK_WIN_POS_CENTER);
  if (spec.menu_bar) {
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(column), spec.menu_bar, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), GTK_WIDGET(entry->view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), column);
    // The menu bar and the column are shown here because a window that starts hidden gets just its
    // view shown below, and presenting it later shows the window itself, not its children.
    gtk_widget_show_all(spec.menu_bar);
    gtk_widget_show(column);
  } else {
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(entry->view));
  }
  // The raw pointer stays good when entry is moved into the map below: the unique_ptr moves, the
  // Entry does not.
  g_signal_connect(window, "destroy", G_CALLBACK(&WindowSetAccess::on_destroy), entry.get());
  WindowSetAccess::report_events(*this, *entry, window);
  if (spec.prepare) spec.prepare(entry->window);
  if (entry->tracked.visible) {
    gtk_widget_show_all(window);
  } else {
    gtk_widget_show(GTK_WIDGET(entry->view));  // the window stays hidden until presented
  }
  // Read before the move, which leaves entry null.
  WebKitWebView* view = entry->view;
  note_address(spec.label, nullptr);
  // The entry is stored before its first load starts, so a callback from that load can find it by
  // label.
  Entry& opened = *entries_.emplace(spec.label, std::move(entry)).first->second;
  // A window opens because the app or the user asked for it.
  WindowSetAccess::load_for_app(opened, spec.url.c_str(), {.app = true, .asked = true});
  return view;
}

GtkWindow* WindowSet::window(std::string_view label) const {
  auto it = entries_.find(label);
  return it == entries_.end() ? nullptr : it->second->window;
}

WebKitWebView* WindowSet::view(std::string_view label) const {
  auto it = entries_.find(label);
  return it == entries_.end() ? nullptr : it->second->view;
}

// Asks GTK to close the window as its close button would. The entry stays in the map, marked
// closing, until on_destroy runs.
void WindowSet::close(std::string_view label) {
  auto it = entries_.find(label);
  if (it == entries_.end() || it->second->window == nullptr) return;
  it->second->closing = true;
  gtk_window_close(it->second->window);
}

// Takes the same load path and cause as open, with a null address in place of the one from the
// spec. An unknown label does nothing.
void WindowSet::reload(std::string_view label) {
  auto it = entries_.find(label);
  if (it != entries_.end() && it->second->view != nullptr) {
    it->second->process_ends.asked();
    WindowSetAccess::load_for_app(*it->second, nullptr, {.app = true, .asked = true});
  }
}

void WindowSet::set_opener(Opener opener) {
  opener_ = std::move(opener);
}

void WindowSet::set_download_places(DownloadPlaces places) {
  downloads_->set_places(std::move(places));
}

void WindowSet::set_download_notice(DownloadGuard::Notice notice) {
  downloads_->set_notice(std::move(notice));
}

// A page's first download after a load the user or the app started goes through; each further
// one needs a gesture of the user's in the page. A navigation of the main frame that turns into a
// download brings its own load's cause, however long its server took; a frame's brings none.
bool WindowSet::admit_download(WebKitWebView* view, WebKitDownload* download) {
  // The guard knows the view and not the label, so the entries are searched. A view that no entry
  // holds is refused.
  auto found = std::ranges::find_if(entries_, [view](const auto& e) { return e.second->view == view; });
  if (found == entries_.end()) return false;
  Entry& entry = *found->second;
  const auto now = std::chrono::steady_clock::now();
  WebKitURIRequest* request = download ? webkit_download_get_request(download) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  using From = desktop::LoadCauses::DownloadFrom;
  // A download without an address cannot be matched to a load and counts as the page's own.
  // Otherwise the cause picks the rule: Held calls admit_navigation with true, any other value
  // except Page calls it with false.
  const From from = uri ? entry.causes.download(uri) : From::Page;
  const auto verdict = from == From::Page
                           ? entry.downloads.admit(now)
                           : entry.downloads.admit_navigation(from == From::Held, now);
  if (verdict.log_refusal) {
    logs::platform_downloads()->warn(
        "refused a download in {} that no click started; more right after it go without a line",
        found->first);
  }
  return verdict.allowed;
}

// The label is copied into the closure because the caller's string_view may be gone when it runs.
// A thread that owns the default main context shows the window at once; any other queues it, and
// so does the main thread before its loop has taken the context.
void WindowSet::present(std::string_view label) {
  auto show = [alive = alive_, label = std::string(label)] {
    WindowSet* self = *alive;
    if (self == nullptr) return;
    if (GtkWindow* w = self->window(label)) {
      gtk_window_deiconify(w);
      gtk_window_present(w);
    }
  };
  if (g_main_context_is_owner(g_main_context_default())) {
    show();
  } else {
    on_main_later(std::move(show));
  }
}

// A set opener replaces the desktop's default handler entirely, and its result is passed on
// unchanged. Otherwise the error text is copied before g_error_free releases it.
std::expected<void, std::string> WindowSet::open_external(std::string address) {
  if (opener_) return opener_(address);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) {
    std::string message = error ? error->message : "no handler";
    if (error) g_error_free(error);
    return std::unexpected(std::move(message));
  }
  return {};
}

}  // namespace tessellon::platform
