#pragma once
// Every file a page downloads, in any window, lands where the app decides (see
// desktop/download_file.hpp): the engine's own choice, the suggested name in the download
// folder over whatever file is already there, never runs.

#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <optional>

namespace tessellon::platform {

class DownloadGuard {
 public:
  // Guards the downloads of `context` for as long as the guard lives.
  explicit DownloadGuard(WebKitWebContext* context);
  ~DownloadGuard();
  DownloadGuard(const DownloadGuard&) = delete;
  DownloadGuard& operator=(const DownloadGuard&) = delete;

  // Downloads land in `folder` from now on instead of the user's download folder (tests).
  void set_folder(std::filesystem::path folder);

  struct State;

 private:
  WebKitWebContext* context_;
  gulong handler_ = 0;
  std::shared_ptr<State> state_;
};

}  // namespace tessellon::platform
