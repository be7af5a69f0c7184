/*
 * Holds the plain values that describe a window: a PageState carries the app-wide facts and one
 * View, and the View holds the data of exactly one page. The structs own their strings and lists,
 * so a page state can be kept after the shared state has changed. Their defaulted equality
 * compares member by member, so two whole page states can be compared with ==. A field added later
 * joins that comparison by itself, but its type needs an == of its own, or the struct's operator
 * is deleted.
 */
#pragma once
// What a window renders: the page state and the view of each page.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/hello_reply.hpp"
#include "shell/core/agents_types.hpp"
#include "shell/core/notice_types.hpp"
#include "shell/core/settings.hpp"
#include "shell/core/update_types.hpp"

namespace tessellon::shell {

// The statuses the update block shows: the model's, less "download failed", which the block
// shows as failed.
namespace updates_view_status {
using update_status::Available;
using update_status::Downloading;
using update_status::Failed;
using update_status::NotConfigured;
using update_status::Ready;
using update_status::UpToDate;
}  // namespace updates_view_status

using UpdatesViewStatus =
    std::variant<updates_view_status::NotConfigured, updates_view_status::UpToDate,
                 updates_view_status::Available, updates_view_status::Downloading,
                 updates_view_status::Ready, updates_view_status::Failed>;

// The update block of the settings, starting and repair pages.
struct UpdatesView {
  std::string app_version;
  // None is not the same as an empty string: it means that no version of the tool is known.
  std::optional<std::string> cli_version;
  bool auto_download = true;
  // Has no place for a failed download as such; view_status turns that into Failed with its
  // message.
  UpdatesViewStatus status = updates_view_status::UpToDate{};
  // Kept apart from the status, as the model holds the two separately; neither can be worked out
  // from the other here.
  bool working = false;
  friend bool operator==(const UpdatesView&, const UpdatesView&) = default;
};

enum class BootStepStatus { Pending, Active, Done, Failed };

// A step made from a label alone starts as Pending.
struct BootStep {
  std::string label;
  BootStepStatus state = BootStepStatus::Pending;
  friend bool operator==(const BootStep&, const BootStep&) = default;
};

enum class OpenFolderState { Choose, Working, Consent, Error };

// A tool found installed on this machine at first run.
struct ExistingCliView {
  std::string version;
  std::string method;
  friend bool operator==(const ExistingCliView&, const ExistingCliView&) = default;
};

struct AgentRow {
  std::string id;
  std::string label;
  std::optional<std::string> about;
  std::string started_at;
  std::optional<AgentState> state;  // none: running
  friend bool operator==(const AgentRow&, const AgentRow&) = default;
};

// Groups rows under one name; the order of the list counts in the comparison, so the same agents
// in another order make a different page.
struct AgentSpace {
  std::string name;
  std::vector<AgentRow> agents;
  friend bool operator==(const AgentSpace&, const AgentSpace&) = default;
};

// The settings page's data.
struct SettingsPageData {
  bool stop_service_on_quit = false;
  UiOpen ui_open = UiOpen::Auto;
  bool os_notifications = true;
  // None means there is no summary to show, which differs from a summary with default values.
  std::optional<cli::TelemetrySummary> telemetry;
  UpdatesView updates;
  friend bool operator==(const SettingsPageData&, const SettingsPageData&) = default;
};

namespace view {
// Being the first alternative of View, this is what a default-constructed View, and so a new
// PageState, holds. Putting another type first would change that.
struct Blank {
  friend bool operator==(const Blank&, const Blank&) = default;
};
struct Welcome {
  std::optional<ExistingCliView> existing_cli;
  friend bool operator==(const Welcome&, const Welcome&) = default;
};
// The error and its detail are separate optionals, and the type does not tie them together: code
// that sets or clears one has to see to the other.
struct Starting {
  std::vector<BootStep> steps;
  std::optional<std::string> error;
  std::optional<std::string> error_detail;
  // Optional here and on the repair page, while the settings page always carries its update block.
  std::optional<UpdatesView> update;
  friend bool operator==(const Starting&, const Starting&) = default;
};
struct OpenFolder {
  OpenFolderState state = OpenFolderState::Choose;
  std::optional<std::string> folder_name;
  std::optional<std::string> message;
  friend bool operator==(const OpenFolder&, const OpenFolder&) = default;
};
struct SigningIn {
  std::optional<std::string> authorize_url;
  std::optional<std::string> error;
  friend bool operator==(const SigningIn&, const SigningIn&) = default;
};
struct ServiceStopped {
  bool working = false;
  std::optional<std::string> error;
  std::optional<std::string> error_detail;
  friend bool operator==(const ServiceStopped&, const ServiceStopped&) = default;
};
// The variant defaults to Cli, so a page about the app itself has to set App explicitly.
struct UpdateRequired {
  enum class Variant { Cli, App };
  Variant variant = Variant::Cli;
  bool working = false;
  std::optional<std::string> progress;
  std::optional<std::string> error;
  friend bool operator==(const UpdateRequired&, const UpdateRequired&) = default;
};
struct Repair {
  enum class Reason { Missing, Damaged };
  Reason reason = Reason::Missing;
  // Starts as false, so reinstalling is offered only where the code that fills the page says so.
  bool can_reinstall = false;
  bool working = false;
  std::optional<std::string> error;
  std::optional<UpdatesView> update;
  friend bool operator==(const Repair&, const Repair&) = default;
};
// Wraps the page data in a type of its own, so that it can stand as an alternative in View beside
// the other pages.
struct Settings {
  SettingsPageData settings;
  friend bool operator==(const Settings&, const Settings&) = default;
};
struct ConnectionLost {
  std::string label;
  bool working = false;
  std::optional<std::string> error;
  friend bool operator==(const ConnectionLost&, const ConnectionLost&) = default;
};
struct Agents {
  enum class Hold { Restart, Finish };
  Hold hold = Hold::Restart;
  std::string version;
  std::optional<std::string> running_version;
  std::vector<AgentSpace> spaces;
  // A separate count, not derived from the rows in spaces.
  std::uint32_t terminals = 0;
  bool working = false;
  bool confirming_all = false;
  std::optional<std::string> error;
  friend bool operator==(const Agents&, const Agents&) = default;
};
struct Notice {
  enum class Tone { Info, Danger };
  enum class Kind { Note, Update };
  std::string title;
  std::optional<std::string> body;
  std::optional<std::string> link_label;
  std::optional<NoticeStage> stage;
  Tone tone = Tone::Info;
  Kind kind = Kind::Note;
  // None and 0 differ: 0 is a bar that has not moved yet.
  std::optional<std::uint8_t> progress;  // only when the notice shows a progress bar
  friend bool operator==(const Notice&, const Notice&) = default;
};
}  // namespace view

// One page of a window, in the order of the stored union.
using View = std::variant<view::Blank, view::Welcome, view::Starting, view::OpenFolder,
                          view::SigningIn, view::ServiceStopped, view::UpdateRequired, view::Repair,
                          view::Settings, view::ConnectionLost, view::Agents, view::Notice>;

// The system the app was built for.
enum class Platform { Macos, Windows, Linux };

// The platform starts as Linux whatever system the code is built for, so whoever fills this in
// elsewhere must set it.
struct PageState {
  // None and an empty string compare as different themes.
  std::optional<std::string> theme;
  Platform platform = Platform::Linux;
  std::string app_version;
  View view;
  friend bool operator==(const PageState&, const PageState&) = default;
};

}  // namespace tessellon::shell
