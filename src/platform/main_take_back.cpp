// Taking main back from a page that cut off a load the user, the app or a click asked for: the
// page's scripts go off, an empty document of the app's own takes the page's place, and once that
// committed the scripts come back on and the load is asked for again, once. And the watch on a
// load let go whose start the page may have dropped without a word.

#include <utility>

#include "platform/window_set_entry.hpp"
#include "runtime/c_edge.hpp"
#include "util/log_targets.hpp"
#include "util/logging.hpp"

namespace tessellon::platform {

namespace {

// A load let go at its decision starts at once, and a file's answer let go begins its download at
// once. One that has not started (begun) this long after, with the view no longer loading, was
// dropped by the page without a word (its window.stop() between the decision and the start or
// from the answer on, or a download of its own right after the answer, which the engine does not
// tell). While the view still says it is loading, the start may only be late (a busy machine): it
// is looked at again, up to `kStartLooks` times in all.
constexpr guint kStartWaitMs = 1000;
constexpr unsigned kStartLooks = 5;

// What main shows while it takes the view from a page that cut off a load asked for.
constexpr const char* kEmptyAddress = "about:blank";
constexpr const char* kEmptyPage = "<!doctype html><html><head><title></title></head></html>";
// With the page's scripts off, only a refresh in its markup can cut the empty document off, once
// per page: past this many empty documents, main is left to the page.
constexpr unsigned kEmptyAsks = 4;

}  // namespace

ScriptPause::ScriptPause(WebKitWebView* view) {
  WebKitSettings* settings = view != nullptr ? webkit_web_view_get_settings(view) : nullptr;
  if (settings == nullptr || !webkit_settings_get_enable_javascript(settings)) return;
  settings_ = WEBKIT_SETTINGS(g_object_ref(settings));
  webkit_settings_set_enable_javascript(settings_, FALSE);
}

ScriptPause::~ScriptPause() {
  if (settings_ == nullptr) return;
  webkit_settings_set_enable_javascript(settings_, TRUE);
  g_object_unref(settings_);
}

void WindowSetAccess::watch_start(WindowSet::Entry& entry) {
  const auto turn = entry.causes.awaiting_start();
  if (!turn) return;
  struct Watch {
    std::shared_ptr<WindowSet*> alive;
    std::string label;
    std::uint64_t turn;
    std::shared_ptr<unsigned> watches;  // the count of the entry it was made for
    unsigned looks = 0;
  };
  ++*entry.start_watches;
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kStartWaitMs,
      [](gpointer data) -> gboolean {
        return guard_c_edge(
            "a load's start",
            [data]() -> gboolean {
              auto* watch = static_cast<Watch*>(data);
              // A window opened again under that label is another entry, with its own count.
              WindowSet::Entry* entry = live_entry(watch->alive, watch->label);
              if (entry == nullptr || entry->start_watches != watch->watches) {
                return G_SOURCE_REMOVE;
              }
              // Started, replaced, ended, or a leave prompt asks the user about it.
              if (entry->causes.awaiting_start() != watch->turn) return G_SOURCE_REMOVE;
              if (++watch->looks < kStartLooks && webkit_web_view_is_loading(entry->view)) {
                return G_SOURCE_CONTINUE;
              }
              if (auto again = entry->causes.unstarted(watch->turn)) {
                // Only the file's download went and the page is where it was: the load is
                // asked for again as it is, the first time; dropped again, the page is taken
                // away first.
                if (again->download_dropped && again->times == 1) {
                  ask_dropped_download_again(*entry, std::move(*again));
                } else {
                  take_main_away(*entry, std::move(*again));
                }
              }
              return G_SOURCE_REMOVE;
            },
            gboolean{G_SOURCE_REMOVE});
      },
      new Watch{entry.owner->alive_, entry.label, *turn, entry.start_watches},
      [](gpointer data) {
        auto* watch = static_cast<Watch*>(data);
        --*watch->watches;
        delete watch;
      });
}

void WindowSetAccess::ask_dropped_download_again(WindowSet::Entry& entry,
                                                 desktop::LoadCauses::Again again) {
  later_on_entry(entry, [again = std::move(again)](WindowSet::Entry& e) {
    if (!e.causes.wanted(again)) return;
    logs::platform_windows()->info(
        "the download of the file asked for in {} never began; asking for it again",
        e.label);
    load_for_app(e, again.uri.c_str(), again.cause, again.times);
  });
}

void WindowSetAccess::take_main_away(WindowSet::Entry& entry, desktop::LoadCauses::Again again) {
  later_on_entry(entry, [again = std::move(again)](WindowSet::Entry& e) {
    // The user or the app asked for another load since, or something of theirs came.
    if (!e.causes.wanted(again)) return;
    // While main turns to the empty document, that one may be cut off too: the load it stands for
    // stays the first one.
    if (!e.taking_away) {
      logs::platform_windows()->info(
          "took the main frame of {} from its page, which cut off the load asked for; asking for "
          "it again",
          e.label);
      e.taking_away.emplace(TakeBack{.again = again, .scripts = ScriptPause(e.view)});
    }
    load_empty(e);
  });
}

void WindowSetAccess::load_empty(WindowSet::Entry& entry) {
  if (!entry.taking_away) return;
  if (++entry.taking_away->empties > kEmptyAsks) {
    logs::platform_windows()->warn(
        "could not take the main frame of {} from its page; leaving it there", entry.label);
    entry.taking_away.reset();
    return;
  }
  webkit_web_view_load_html(entry.view, kEmptyPage, kEmptyAddress);
  std::vector<std::string> forms{kEmptyAddress};
  if (const char* shown = webkit_web_view_get_uri(entry.view)) forms.emplace_back(shown);
  // It holds main as the load it stands for did, and brings no download.
  entry.causes.app_loads(std::move(forms), desktop::DownloadGate::LoadCause{.asked = true},
                         entry.taking_away->again.times);
}

void WindowSetAccess::taken_page_committed(WindowSet::Entry& entry, std::string_view address,
                                           bool asked) {
  if (address == kEmptyAddress) {
    // The page is gone: scripts may run again, and the load it cut off is asked for again.
    later_on_entry(entry, [](WindowSet::Entry& e) {
      auto taken = std::exchange(e.taking_away, std::nullopt);
      if (!taken) return;
      const desktop::LoadCauses::Again again = taken->again;
      taken.reset();  // the scripts are on before the load is asked for
      load_for_app(e, again.uri.c_str(), again.cause, again.times);
    });
  } else if (asked) {
    // The user, the app or a click asked for another load, which came.
    entry.taking_away.reset();
  } else {
    load_empty(entry);
  }
}

void WindowSetAccess::follow_frame_load(WindowSet::Entry& entry, WebKitWebResource* resource,
                                        std::uint64_t mark) {
  struct Follow {
    std::shared_ptr<WindowSet*> alive;
    std::string label;
    std::uint64_t mark;
  };
  // One follower for the resource's signals, freed with the resource.
  auto* follow = new Follow{entry.owner->alive_, entry.label, mark};
  g_object_set_data_full(G_OBJECT(resource), "tessellon-frame-click", follow,
                         [](gpointer data) { delete static_cast<Follow*>(data); });
  g_signal_connect(resource, "sent-request",
                   G_CALLBACK(+[](WebKitWebResource*, WebKitURIRequest* request,
                                  WebKitURIResponse* redirected, gpointer data) {
                     const char* to = request ? webkit_uri_request_get_uri(request) : nullptr;
                     if (redirected == nullptr || to == nullptr) return;
                     auto* f = static_cast<Follow*>(data);
                     guard_c_edge("a frame's redirect", [&] {
                       if (auto* e = live_entry(f->alive, f->label)) {
                         e->causes.frame_redirected(f->mark, to);
                       }
                     });
                   }),
                   follow);
  g_signal_connect(resource, "failed", G_CALLBACK(+[](WebKitWebResource*, GError*, gpointer data) {
                     auto* f = static_cast<Follow*>(data);
                     guard_c_edge("a frame's failed load", [&] {
                       if (auto* e = live_entry(f->alive, f->label)) e->causes.frame_ended(f->mark);
                     });
                   }),
                   follow);
}

bool WindowSet::watching_start(std::string_view label) const {
  auto it = entries_.find(label);
  return it != entries_.end() && *it->second->start_watches > 0;
}

}  // namespace tessellon::platform
