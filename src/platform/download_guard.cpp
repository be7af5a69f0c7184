#include "platform/download_guard.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <map>
#include <string>
#include <system_error>
#include <utility>

#include "desktop/download_file.hpp"
#include "desktop/download_leftovers.hpp"
#include "desktop/download_saving.hpp"
#include "runtime/c_edge.hpp"
#include "runtime/main_thread.hpp"
#include "runtime/serial_worker.hpp"
#include "util/log_targets.hpp"
#include "util/logging.hpp"

namespace tessellon::platform {

namespace {
struct Download;

// The space is read again each time this much more has arrived.
constexpr std::uint64_t kSpaceCheckEvery = std::uint64_t{1} << 20;
}  // namespace

struct DownloadGuard::State {
  DownloadPlaces places;
  Admit admit;
  Notice notice;
  std::map<std::uint64_t, Download*> running;
  std::uint64_t next_id = 0;
  // The disk work, which the main thread never waits on; let go once the guard is. The space
  // checks have a worker of their own, so that a long copy never holds them up.
  std::unique_ptr<SerialWorker> disk = std::make_unique<SerialWorker>();
  std::unique_ptr<SerialWorker> space = std::make_unique<SerialWorker>();

  std::filesystem::path destination_folder() const {
    if (places.folder) return *places.folder;
    const char* configured = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    return desktop::download_folder(configured ? configured : "", g_get_home_dir());
  }
  std::filesystem::path part_folders() const {
    if (places.parts) return *places.parts;
    return desktop::download_parts_folder(g_get_user_cache_dir());
  }
  Download* find(std::uint64_t id) const {
    auto found = running.find(id);
    return found == running.end() ? nullptr : found->second;
  }
};

namespace {

// One download's own data. The engine writes only inside `part_folder`, a fresh private folder.
struct Download {
  std::shared_ptr<DownloadGuard::State> state;
  WebKitDownload* download = nullptr;
  std::uint64_t id = 0;
  std::filesystem::path part_folder;  // empty before the destination and once handed on
  std::string name;
  std::filesystem::path folder;  // where the complete file goes
  std::uint64_t checked_at = 0;  // the bytes received at the last space check
  bool checking = false;         // a space check runs
  bool stopped = false;          // stopped by the app: no failure to report
  bool refused = false;          // refused before it started
  bool ended = false;            // the engine reported its end

  ~Download() { state->running.erase(id); }
};

using StateRef = std::weak_ptr<DownloadGuard::State>;

// Runs `job` on one of the guard's workers, then `done` with its result on the main thread while
// the guard lives.
template <class Job, class Done>
void off_main(const std::shared_ptr<DownloadGuard::State>& state, SerialWorker* worker, Job job,
              Done done) {
  if (worker == nullptr) return;  // the guard is going
  worker->post([weak = StateRef(state), job = std::move(job),
                done = std::move(done)](std::stop_token stop) mutable {
    auto result = job(stop);
    // The guard let the worker go: nobody waits for the result, the app may be ending.
    if (stop.stop_requested()) return;
    post_to_main([weak, done = std::move(done), result = std::move(result)]() mutable {
      if (auto state = weak.lock()) done(*state, std::move(result));
    });
  });
}

desktop::DownloadSpace space_of(WebKitDownload* download, const Download& own) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  const DownloadPlaces& places = own.state->places;
  return desktop::DownloadSpace{
      .part_folder = own.part_folder,
      .folder = own.folder,
      .received = webkit_download_get_received_data_length(download),
      .expected = response ? webkit_uri_response_get_content_length(response) : 0,
      .rule = places.space,
      .read_space = places.read_space};
}

// The part folder goes, with what the engine left in it, once the engine is done with it.
void discard_part(Download* own) {
  if (own->part_folder.empty()) return;
  off_main(
      own->state, own->state->disk.get(),
      [folder = std::exchange(own->part_folder, {})](std::stop_token) {
        return desktop::remove_part_folder(folder);
      },
      [](DownloadGuard::State&, std::expected<void, std::string> removed) {
        if (!removed) logs::platform_downloads()->warn("{}", removed.error());
      });
}

void stop_for_space(Download* own) {
  if (own->stopped || own->part_folder.empty()) return;
  own->stopped = true;
  logs::platform_downloads()->warn("stopped a download of {}: too little free disk space",
                                   own->name);
  // The engine reports the end of the download; its part goes then.
  webkit_download_cancel(own->download);
  if (own->state->notice) own->state->notice(std::string(kDownloadStoppedText), {});
}

// Reads the free space off the main thread, one check at a time per download.
void check_space(WebKitDownload* download, Download* own) {
  if (own->stopped || own->checking || own->part_folder.empty()) return;
  own->checking = true;
  off_main(
      own->state, own->state->space.get(),
      [space = space_of(download, *own)](std::stop_token stop) {
        return !stop.stop_requested() && desktop::short_of_space(space);
      },
      [id = own->id](DownloadGuard::State& state, bool short_of_space) {
        Download* own = state.find(id);
        if (own == nullptr) return;
        own->checking = false;
        if (short_of_space) stop_for_space(own);
      });
}

// Moves the finished file into the download folder off the main thread; a file the folder
// cannot take stays where it is, and the notice says where.
void save(WebKitDownload* download, Download* own) {
  desktop::DownloadSpace space = space_of(download, *own);
  own->part_folder.clear();
  off_main(
      own->state, own->state->disk.get(),
      [space = std::move(space), name = own->name](std::stop_token stop) {
        return desktop::save_download(space, name, std::move(stop));
      },
      [folder = own->folder, weak = StateRef(own->state)](DownloadGuard::State& state,
                                                          desktop::SaveOutcome outcome) {
        if (const auto* saved = std::get_if<desktop::Saved>(&outcome)) {
          logs::platform_downloads()->info("saved a download as {}",
                                           saved->file.filename().string());
          return;
        }
        const auto& kept = std::get<desktop::Kept>(outcome);
        logs::platform_downloads()->error("could not save a download: {}; it is kept at {}",
                                          kept.reason, kept.file.string());
        if (!state.notice) return;
        // Told once the notice has shown; until then, each start tells of it again.
        auto seen = [weak, part_folder = kept.file.parent_path()] {
          auto state = weak.lock();
          if (!state || !state->disk) return;
          state->disk->post([part_folder](std::stop_token) {
            if (auto told = desktop::record_told(part_folder); !told) {
              logs::platform_downloads()->warn("{}", told.error());
            }
          });
        };
        state.notice(download_kept_text(folder, kept.file), std::move(seen));
      });
}

gboolean choose_destination(WebKitDownload* download, const gchar* suggested, Download* own) {
  // A refused download must not fall to the engine's own choice of a place.
  if (own->refused || own->stopped) {
    webkit_download_cancel(download);
    return TRUE;
  }
  own->name = desktop::safe_download_name(suggested ? suggested : "");
  own->folder = own->state->destination_folder();
  auto part = desktop::make_part_folder(own->state->part_folders());
  if (!part) {
    logs::platform_downloads()->error("could not save a download: {}", part.error());
    own->stopped = true;
    webkit_download_cancel(download);
    return TRUE;
  }
  own->part_folder = *part;
  const std::filesystem::path file = own->part_folder / own->name;
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  if (uri == nullptr) {
    logs::platform_downloads()->error("could not save a download: {} is no file name",
                                      file.string());
    own->stopped = true;
    webkit_download_cancel(download);
    discard_part(own);
    return TRUE;
  }
  // The folder is new and empty: nothing there to keep.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  logs::platform_downloads()->info("receiving a download for {}", own->name);
  check_space(download, own);
  return TRUE;
}

// A destination that could not be chosen saves nothing.
gboolean decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* own = static_cast<Download*>(data);
  const gboolean decided = guard_c_edge(
      "a download's destination", [&] { return choose_destination(download, suggested, own); },
      gboolean{FALSE});
  if (!decided) {
    own->stopped = true;
    webkit_download_cancel(download);
    discard_part(own);
  }
  return TRUE;
}

void received(WebKitDownload* download, guint64, gpointer data) {
  auto* own = static_cast<Download*>(data);
  guard_c_edge("a download's progress", [&] {
    const std::uint64_t now = webkit_download_get_received_data_length(download);
    if (now - own->checked_at < kSpaceCheckEvery) return;
    own->checked_at = now;
    check_space(download, own);
  });
}

// The engine reports the end after a failure too: only a download still in its part moves.
void finished(WebKitDownload* download, gpointer data) {
  auto* own = static_cast<Download*>(data);
  guard_c_edge("a finished download", [&] {
    own->ended = true;
    if (own->part_folder.empty()) return;
    if (own->stopped) {
      discard_part(own);
      return;
    }
    save(download, own);
  });
}

// A failure the app did not cause is told; what arrived goes.
void fail(Download* own, std::string_view reason) {
  own->ended = true;
  if (!own->stopped && !own->refused) {
    logs::platform_downloads()->warn("a download of {} failed: {}",
                                     own->name.empty() ? "a file" : own->name, reason);
    if (own->state->notice) own->state->notice(std::string(kDownloadFailedText), {});
  }
  discard_part(own);
}

void failed(WebKitDownload*, GError* error, gpointer data) {
  auto* own = static_cast<Download*>(data);
  guard_c_edge("a failed download",
               [&] { fail(own, error ? error->message : "no reason given"); });
}

// The engine let go of a download it never reported the end of (its network process died):
// that is a failure too.
void download_gone(Download* own) {
  guard_c_edge("a download that went", [&] {
    if (!own->ended) fail(own, "the engine dropped it before it finished");
  });
  delete own;
}

void download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* state = static_cast<std::shared_ptr<DownloadGuard::State>*>(data);
  Download* own = nullptr;
  guard_c_edge("a new download", [&] {
    own = new Download{.state = *state, .download = download, .id = ++(*state)->next_id};
    (*state)->running.emplace(own->id, own);
  });
  if (own == nullptr) {
    webkit_download_cancel(download);
    return;
  }
  g_object_weak_ref(
      G_OBJECT(download), [](gpointer d, GObject*) { download_gone(static_cast<Download*>(d)); },
      own);
  WebKitWebView* view = webkit_download_get_web_view(download);
  const bool admitted =
      view == nullptr || !own->state->admit ||
      guard_c_edge(
          "a new download's admission", [&] { return own->state->admit(view, download); },
          false);
  g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), own);
  if (!admitted) {
    own->refused = true;
    webkit_download_cancel(download);
    return;
  }
  g_signal_connect(download, "received-data", G_CALLBACK(received), own);
  g_signal_connect(download, "finished", G_CALLBACK(finished), own);
  g_signal_connect(download, "failed", G_CALLBACK(failed), own);
}

}  // namespace

DownloadGuard::DownloadGuard(WebKitWebContext* context, Admit admit)
    : context_(context), state_(std::make_shared<State>()) {
  state_->admit = std::move(admit);
  if (context_ == nullptr) return;
  // The engine's context may go first (the default one ends with the process): the pointer is
  // cleared then, and the guard lets go of nothing that is gone.
  g_object_add_weak_pointer(G_OBJECT(context_), reinterpret_cast<gpointer*>(&context_));
  handler_ = g_signal_connect_data(
      context_, "download-started", G_CALLBACK(download_started),
      new std::shared_ptr<State>(state_),
      [](gpointer d, GClosure*) { delete static_cast<std::shared_ptr<State>*>(d); },
      GConnectFlags{});
}

DownloadGuard::~DownloadGuard() {
  // Downloads still running end with the guard, and their parts go off the main thread.
  for (const auto& entry : std::map<std::uint64_t, Download*>(state_->running)) {
    Download* own = entry.second;
    own->stopped = true;
    if (context_ != nullptr) webkit_download_cancel(own->download);
    discard_part(own);
  }
  // The disk work is let go, never waited for: a copy stops where it is, and what is still
  // queued does only what must not be lost (a finished file's record). Whatever the end of the
  // app cuts off stays for the next start's sweep, which tells of a whole file kept.
  state_->disk.reset();
  state_->space.reset();
  if (context_ == nullptr) return;
  g_signal_handler_disconnect(context_, handler_);
  g_object_remove_weak_pointer(G_OBJECT(context_), reinterpret_cast<gpointer*>(&context_));
}

void DownloadGuard::set_places(DownloadPlaces places) {
  state_->places = std::move(places);
}

void DownloadGuard::set_notice(Notice notice) {
  state_->notice = std::move(notice);
}

std::string download_kept_text(const std::filesystem::path& folder,
                               const std::filesystem::path& file) {
  return fmt::format("A download could not be saved to {}. It is kept at {}.", folder.string(),
                     file.string());
}

std::string downloads_kept_at_quit_text(const std::vector<std::filesystem::path>& files) {
  if (files.size() == 1) {
    return fmt::format(
        "A download finished as Tessellon quit, before it reached your download folder. It is "
        "kept at {}.",
        files.front().string());
  }
  return fmt::format(
      "{} downloads finished as Tessellon quit, before they reached your download folder. They "
      "are kept in {}.",
      files.size(), files.front().parent_path().parent_path().string());
}

}  // namespace tessellon::platform
