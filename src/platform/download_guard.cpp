#include "platform/download_guard.hpp"

#include <glib.h>

#include <string>
#include <system_error>

#include "desktop/download_file.hpp"
#include "runtime/c_edge.hpp"
#include "util/log_targets.hpp"
#include "util/logging.hpp"

namespace tessellon::platform {

struct DownloadGuard::State {
  std::optional<std::filesystem::path> folder;  // set by tests

  std::filesystem::path destination_folder() const {
    if (folder) return *folder;
    const char* configured = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    return desktop::download_folder(configured ? configured : "", g_get_home_dir());
  }
};

namespace {

// One download's own data: the guard's state and the file reserved for it.
struct Download {
  std::shared_ptr<DownloadGuard::State> state;
  std::filesystem::path file;
};

gboolean choose_destination(WebKitDownload* download, const gchar* suggested, Download* own) {
  const std::string name = desktop::safe_download_name(suggested ? suggested : "");
  auto file = desktop::reserve_download_file(own->state->destination_folder(), name);
  if (!file) {
    logs::platform_downloads()->error("could not save a download: {}", file.error());
    webkit_download_cancel(download);
    return TRUE;
  }
  own->file = *file;
  gchar* uri = g_filename_to_uri(file->c_str(), nullptr, nullptr);
  if (uri == nullptr) {
    logs::platform_downloads()->error("could not save a download: {} is no file name",
                                      file->string());
    webkit_download_cancel(download);
    return TRUE;
  }
  // The file is the empty one just made for this download: the engine may write over it.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  logs::platform_downloads()->info("saving a download as {}", file->filename().string());
  return TRUE;
}

// A destination that could not be chosen saves nothing.
gboolean decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* own = static_cast<Download*>(data);
  const gboolean decided = guard_c_edge(
      "a download's destination", [&] { return choose_destination(download, suggested, own); },
      gboolean{FALSE});
  if (!decided) webkit_download_cancel(download);
  return TRUE;
}

void finished(WebKitDownload*, gpointer data) {
  const auto* own = static_cast<Download*>(data);
  guard_c_edge("a finished download", [own] {
    if (!own->file.empty())
      logs::platform_downloads()->info("saved a download as {}", own->file.filename().string());
  });
}

void remove_placeholder(Download* own, const GError* error) {
  if (own->file.empty()) return;
  logs::platform_downloads()->warn("a download to {} failed: {}", own->file.filename().string(),
                                   error ? error->message : "no reason given");
  // Only the empty file made for this download goes; anything with content stays.
  std::error_code ec;
  if (std::filesystem::is_regular_file(own->file, ec) &&
      std::filesystem::file_size(own->file, ec) == 0 && !ec) {
    std::filesystem::remove(own->file, ec);
  }
  own->file.clear();
}

void failed(WebKitDownload*, GError* error, gpointer data) {
  auto* own = static_cast<Download*>(data);
  guard_c_edge("a failed download", [&] { remove_placeholder(own, error); });
}

void download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* state = static_cast<std::shared_ptr<DownloadGuard::State>*>(data);
  Download* own = nullptr;
  guard_c_edge("a new download", [&] { own = new Download{*state, {}}; });
  if (own == nullptr) {
    webkit_download_cancel(download);
    return;
  }
  g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), own);
  g_signal_connect(download, "finished", G_CALLBACK(finished), own);
  g_signal_connect(download, "failed", G_CALLBACK(failed), own);
  g_object_weak_ref(
      G_OBJECT(download), [](gpointer d, GObject*) { delete static_cast<Download*>(d); }, own);
}

}  // namespace

DownloadGuard::DownloadGuard(WebKitWebContext* context)
    : context_(context), state_(std::make_shared<State>()) {
  if (context_ == nullptr) return;
  handler_ = g_signal_connect_data(
      context_, "download-started", G_CALLBACK(download_started),
      new std::shared_ptr<State>(state_),
      [](gpointer d, GClosure*) { delete static_cast<std::shared_ptr<State>*>(d); },
      GConnectFlags{});
}

DownloadGuard::~DownloadGuard() {
  if (context_ != nullptr && handler_ != 0) g_signal_handler_disconnect(context_, handler_);
}

void DownloadGuard::set_folder(std::filesystem::path folder) {
  state_->folder = std::move(folder);
}

}  // namespace tessellon::platform
