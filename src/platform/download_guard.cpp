#include "platform/download_guard.hpp"

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <system_error>

#include "desktop/download_file.hpp"
#include "runtime/c_edge.hpp"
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
  std::set<Download*> running;

  std::filesystem::path destination_folder() const {
    if (places.folder) return *places.folder;
    const char* configured = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    return desktop::download_folder(configured ? configured : "", g_get_home_dir());
  }
  std::filesystem::path part_folders() const {
    if (places.parts) return *places.parts;
    return desktop::download_parts_folder(g_get_user_cache_dir());
  }
  std::expected<desktop::DiskSpace, std::string> read_space(const std::filesystem::path& at) const {
    return places.read_space ? places.read_space(at) : desktop::read_disk_space(at);
  }
};

namespace {

// One download's own data. The engine writes only inside `part_folder`, a fresh private folder.
struct Download {
  std::shared_ptr<DownloadGuard::State> state;
  WebKitDownload* download = nullptr;
  std::filesystem::path part_folder;  // empty before the destination and after the end
  std::string name;
  std::filesystem::path folder;  // where the complete file goes
  bool folder_elsewhere = false;  // on another file system than the part
  std::uint64_t checked_at = 0;   // the bytes received at the last space check
  bool stopped = false;           // stopped by the app: no failure to report
  bool refused = false;           // refused before it started

  ~Download() { state->running.erase(this); }
};

// The nearest folder of `path` that exists.
std::filesystem::path existing_folder(std::filesystem::path path) {
  std::error_code ec;
  while (!path.empty() && !std::filesystem::is_directory(path, ec) && path != path.parent_path()) {
    path = path.parent_path();
  }
  return path;
}

bool same_file_system(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat one {}, two {};
  if (::stat(a.c_str(), &one) != 0 || ::stat(b.c_str(), &two) != 0) return true;
  return one.st_dev == two.st_dev;
}

void remove_part(Download* own) {
  if (own->part_folder.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(own->part_folder, ec);
  if (ec) {
    logs::platform_downloads()->warn("could not remove a download's part {}: {}",
                                     own->part_folder.string(), ec.message());
  }
  own->part_folder.clear();
}

// Whether the download, with what is still to come, would leave too little free space.
bool short_of_space(WebKitDownload* download, const Download& own) {
  const std::uint64_t received = webkit_download_get_received_data_length(download);
  WebKitURIResponse* response = webkit_download_get_response(download);
  const std::uint64_t expected = response ? webkit_uri_response_get_content_length(response) : 0;
  const std::uint64_t to_come = expected > received ? expected - received : 0;
  const desktop::SpaceRule& rule = own.state->places.space;
  auto part_space = own.state->read_space(own.part_folder);
  if (!part_space) {
    logs::platform_downloads()->debug("{}", part_space.error());
  } else if (desktop::leaves_too_little(*part_space, to_come, rule)) {
    return true;
  }
  if (!own.folder_elsewhere) return false;
  // The complete file is copied there: the folder's disk takes all of it.
  auto folder_space = own.state->read_space(existing_folder(own.folder));
  return folder_space &&
         desktop::leaves_too_little(*folder_space, std::max(expected, received), rule);
}

void check_space(WebKitDownload* download, Download* own) {
  if (own->stopped || own->part_folder.empty() || !short_of_space(download, *own)) return;
  own->stopped = true;
  logs::platform_downloads()->warn("stopped a download of {}: too little free disk space",
                                   own->name);
  webkit_download_cancel(download);
  remove_part(own);
  if (own->state->notice) own->state->notice(std::string(kDownloadStoppedText));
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
  own->folder_elsewhere = !same_file_system(own->part_folder, existing_folder(own->folder));
  const std::filesystem::path file = own->part_folder / own->name;
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  if (uri == nullptr) {
    logs::platform_downloads()->error("could not save a download: {} is no file name",
                                      file.string());
    own->stopped = true;
    webkit_download_cancel(download);
    remove_part(own);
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
    remove_part(own);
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
    if (own->part_folder.empty()) return;
    if (!own->stopped) check_space(download, own);
    if (own->stopped) {
      remove_part(own);
      return;
    }
    auto moved = desktop::move_download_into(own->part_folder / own->name, own->folder, own->name);
    if (!moved) {
      logs::platform_downloads()->error("could not save a download: {}; it stays in {}",
                                        moved.error(), own->part_folder.string());
      own->part_folder.clear();
      return;
    }
    logs::platform_downloads()->info("saved a download as {}", moved->filename().string());
    remove_part(own);
  });
}

void failed(WebKitDownload*, GError* error, gpointer data) {
  auto* own = static_cast<Download*>(data);
  guard_c_edge("a failed download", [&] {
    if (!own->stopped && !own->refused) {
      logs::platform_downloads()->warn("a download of {} failed: {}",
                                       own->name.empty() ? "a file" : own->name,
                                       error ? error->message : "no reason given");
    }
    remove_part(own);
  });
}

void download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* state = static_cast<std::shared_ptr<DownloadGuard::State>*>(data);
  Download* own = nullptr;
  guard_c_edge("a new download", [&] {
    own = new Download{.state = *state, .download = download};
    (*state)->running.insert(own);
  });
  if (own == nullptr) {
    webkit_download_cancel(download);
    return;
  }
  g_object_weak_ref(
      G_OBJECT(download), [](gpointer d, GObject*) { delete static_cast<Download*>(d); }, own);
  WebKitWebView* view = webkit_download_get_web_view(download);
  const bool admitted =
      view == nullptr || !own->state->admit ||
      guard_c_edge("a new download's admission", [&] { return own->state->admit(view); }, false);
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
  // Downloads still running end with the guard, and their parts go.
  for (Download* own : std::set<Download*>(state_->running)) {
    own->stopped = true;
    if (context_ != nullptr) webkit_download_cancel(own->download);
    remove_part(own);
  }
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

}  // namespace tessellon::platform
