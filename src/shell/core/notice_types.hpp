#pragma once
// The one notice shown at a time in the notice window.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace tessellon::shell {

namespace notice_action {
// Restart into the downloaded update.
struct Restart {
  friend bool operator==(const Restart&, const Restart&) = default;
};
// Download the available app update.
struct Download {
  friend bool operator==(const Download&, const Download&) = default;
};
// Check for updates again.
struct Retry {
  friend bool operator==(const Retry&, const Retry&) = default;
};
// Open the agents window.
struct ReviewAgents {
  friend bool operator==(const ReviewAgents&, const ReviewAgents&) = default;
};
// Open an address in the browser.
struct OpenUrl {
  std::string url;
  friend bool operator==(const OpenUrl&, const OpenUrl&) = default;
};
}  // namespace notice_action

using NoticeAction =
    std::variant<notice_action::Restart, notice_action::Download, notice_action::Retry,
                 notice_action::ReviewAgents, notice_action::OpenUrl>;

struct NoticeLink {
  std::string label;
  NoticeAction action;
  friend bool operator==(const NoticeLink&, const NoticeLink&) = default;
};

enum class NoticeStage { Available, Ready, Failed, AgentsRunning, FinishUpdating };

struct Notice {
  std::string title;
  std::optional<std::string> body;
  std::optional<NoticeLink> link;
  bool has_progress = false;
  std::uint8_t progress = 0;  // percent; meaningful only with has_progress
  bool danger = false;        // tone danger, else info
  bool notify = false;        // also sent as a desktop notification
  bool update = false;        // kind update, else note
  // Shown while boot is still under way too: a fault of the app's own files, which the user
  // should hear of at once rather than after the first run's pages.
  bool before_boot = false;
  std::optional<NoticeStage> stage;
  // Non-zero for a notice the user must see (`NoticeDesk::show_until_seen`): while unseen it
  // waits rather than being dropped or replaced, and it is told as seen once its window shows it.
  std::uint64_t until_seen = 0;
  friend bool operator==(const Notice&, const Notice&) = default;
};

// The last update notice the user dismissed, so it is not offered again.
struct DismissedUpdateNotice {
  std::optional<std::string> version;
  NoticeStage stage = NoticeStage::Available;
  friend bool operator==(const DismissedUpdateNotice&, const DismissedUpdateNotice&) = default;
};

}  // namespace tessellon::shell
