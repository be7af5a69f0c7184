#pragma once
// Every file a page downloads, in any window, lands where the app decides (see
// desktop/download_file.hpp): the engine writes it into a private folder of the app, never into
// the download folder, and only the complete file moves there, never over a file already there.
// A download that would fill the disk is stopped and removed; none is ever run. The disk work
// (free space, the move, removals) runs off the main thread.

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/disk_space.hpp"

namespace tessellon::platform {

struct DownloadPlaces {
  std::optional<std::filesystem::path> folder;  // the user's download folder when not given
  std::optional<std::filesystem::path> parts;   // in the app's cache folder when not given
  desktop::SpaceRule space;
  desktop::SpaceReader read_space;  // the file system's own figures when not given
};

class DownloadGuard {
 public:
  // Whether a download the web view starts now may go on; the asker logs a refusal.
  using Admit = std::function<bool(WebKitWebView* view, WebKitDownload* download)>;
  // Told on the main thread when a download was stopped for want of space or failed (fixed
  // texts), and when a finished one could not be saved in the download folder (where it is
  // kept). For a kept one `seen` is set: the user must see that notice, and once its window has
  // shown it, `seen` (on the main thread) records the download as told.
  using Notice = std::function<void(const std::string& text, std::function<void()> seen)>;

  // Guards the downloads of `context` for as long as both live.
  DownloadGuard(WebKitWebContext* context, Admit admit);
  ~DownloadGuard();
  DownloadGuard(const DownloadGuard&) = delete;
  DownloadGuard& operator=(const DownloadGuard&) = delete;

  // Downloads started from now on use these places and rule (tests).
  void set_places(DownloadPlaces places);
  void set_notice(Notice notice);

  struct State;

 private:
  WebKitWebContext* context_;  // cleared by the engine when the context goes
  gulong handler_ = 0;
  std::shared_ptr<State> state_;
};

// The notice for a finished download that the download folder `folder` could not take: it stays
// at `file`.
std::string download_kept_text(const std::filesystem::path& folder,
                               const std::filesystem::path& file);

inline constexpr std::string_view kDownloadStoppedText =
    "A download was stopped and removed: it would have left too little free disk space.";

inline constexpr std::string_view kDownloadFailedText =
    "A download failed before it finished, and what had arrived was removed.";

// The notice, at a start, for the whole downloads `files` that the end of an earlier run cut off
// on their way to the download folder (at least one).
std::string downloads_kept_at_quit_text(const std::vector<std::filesystem::path>& files);

}  // namespace tessellon::platform
