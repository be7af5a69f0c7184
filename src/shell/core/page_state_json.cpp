/*
 * Turns a `PageState` into the JSON that a window's page receives. `page_state_json` asks
 * `write_page_state` for the outer object, which passes the view through `write_view` to the
 * `ViewWriter` overload for its type; smaller helpers write the nested objects and turn enum
 * values into fixed words. Nothing here reads shared state, so the result depends on the argument
 * alone. Keys appear in the order they are assigned, so moving a statement changes the output.
 */
#include <type_traits>

#include "shell/core/page_state.hpp"
#include "util/utf8.hpp"

namespace tessellon::shell {

using util::OrderedJson;

namespace {

// Folder names and the tool's texts may hold bytes that are not UTF-8: replace them here, so the
// value can be written by any writer.
OrderedJson text(const std::string& value) {
  // Fixed words such as page names and states are plain ASCII literals and go in without this
  // step.
  return util::decode_utf8_lossy(value);
}

// Absent and empty differ: no value leaves the key out, while an empty string is written as "".
void put_optional(OrderedJson& j, const char* key, const std::optional<std::string>& value) {
  if (value) j[key] = text(*value);
}

// Each view's object starts here, so "page" is its first key and tells the reader which other keys
// to expect.
OrderedJson page(const char* name) {
  OrderedJson j = OrderedJson::object();
  j["page"] = name;
  return j;
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point at a
// new one; the return after it serves only a value outside the enum.
const char* boot_step_status_text(BootStepStatus s) {
  switch (s) {
    case BootStepStatus::Pending:
      return "pending";
    case BootStepStatus::Active:
      return "active";
    case BootStepStatus::Done:
      return "done";
    case BootStepStatus::Failed:
      return "failed";
  }
  return "pending";
}

const char* open_folder_state_text(OpenFolderState s) {
  switch (s) {
    case OpenFolderState::Choose:
      return "choose";
    case OpenFolderState::Working:
      return "working";
    case OpenFolderState::Consent:
      return "consent";
    case OpenFolderState::Error:
      return "error";
  }
  return "choose";
}

// These are words the page receives, not the enumerators' spelling: `AgentsRunning` becomes
// "agents-running". Renaming an enumerator leaves them as they are, while changing a word here
// changes what the page gets.
const char* notice_stage_text(NoticeStage s) {
  switch (s) {
    case NoticeStage::Available:
      return "available";
    case NoticeStage::Ready:
      return "ready";
    case NoticeStage::Failed:
      return "failed";
    case NoticeStage::AgentsRunning:
      return "agents-running";
    case NoticeStage::FinishUpdating:
      return "finish-updating";
  }
  return "available";
}

// An agent is running unless a state was recorded for it, so the row always has a state; any
// recorded state but `Stopping` reads as "failed".
const char* agent_state_text(const std::optional<AgentState>& s) {
  if (!s) return "running";
  return *s == AgentState::Stopping ? "stopping" : "failed";
}

const char* platform_text(Platform p) {
  switch (p) {
    case Platform::Macos:
      return "macos";
    case Platform::Windows:
      return "windows";
    case Platform::Linux:
      return "linux";
  }
  return "linux";
}

// "state" is always there, and the other keys depend on it: a download at 40 percent gives state,
// version and percent, a failure gives state and message, and the first two states stand alone.
OrderedJson write_status(const UpdatesViewStatus& status) {
  namespace s = updates_view_status;
  return std::visit(
      [](const auto& st) {
        using T = std::decay_t<decltype(st)>;
        OrderedJson j = OrderedJson::object();
        if constexpr (std::is_same_v<T, s::NotConfigured>) {
          j["state"] = "not-configured";
        } else if constexpr (std::is_same_v<T, s::UpToDate>) {
          j["state"] = "up-to-date";
        } else if constexpr (std::is_same_v<T, s::Available>) {
          j["state"] = "available";
          j["version"] = text(st.version);
        } else if constexpr (std::is_same_v<T, s::Downloading>) {
          j["state"] = "downloading";
          j["version"] = text(st.version);
          j["percent"] = st.percent;
        } else if constexpr (std::is_same_v<T, s::Ready>) {
          j["state"] = "ready";
          j["version"] = text(st.version);
        } else {
          // Stops the build when a new status gets no branch of its own; without it, one that has
          // a `message` would be written as "failed".
          static_assert(std::is_same_v<T, s::Failed>);
          j["state"] = "failed";
          j["message"] = text(st.message);
        }
        return j;
      },
      status);
}

// Nests the same object that the settings page carries, or leaves the key out when the view has no
// update to tell of.
void put_updates(OrderedJson& j, const char* key, const std::optional<UpdatesView>& updates) {
  if (updates) j[key] = write_updates(*updates);
}

OrderedJson write_settings_page(const SettingsPageData& s) {
  OrderedJson j = OrderedJson::object();
  j["stopServiceOnQuit"] = s.stop_service_on_quit;
  j["uiOpen"] = std::string(ui_open_text(s.ui_open));
  j["osNotifications"] = s.os_notifications;
  // There is no summary until a hello from the tool is cached, and then the whole key is missing;
  // a page must not read that as telemetry turned off.
  if (s.telemetry) {
    OrderedJson t = OrderedJson::object();
    t["enabled"] = s.telemetry->enabled;
    t["source"] = std::string(cli::telemetry_source_text(s.telemetry->source));
    j["telemetry"] = std::move(t);
  }
  j["updates"] = write_updates(s.updates);
  return j;
}

OrderedJson write_space(const AgentSpace& space) {
  OrderedJson j = OrderedJson::object();
  j["name"] = text(space.name);
  // Made as an array from the start, so a space without agents gives [] rather than null.
  OrderedJson rows = OrderedJson::array();
  for (const auto& a : space.agents) {
    OrderedJson row = OrderedJson::object();
    row["id"] = text(a.id);
    row["label"] = text(a.label);
    put_optional(row, "about", a.about);
    row["startedAt"] = text(a.started_at);
    row["state"] = agent_state_text(a.state);
    rows.push_back(std::move(row));
  }
  j["agents"] = std::move(rows);
  return j;
}

// Visitor with one overload for each kind of view. `std::visit` needs a match for every
// alternative, so a view type added to `View` does not compile until it can be written here.
struct ViewWriter {
  OrderedJson operator()(const view::Blank&) const { return page("blank"); }

  OrderedJson operator()(const view::Welcome& v) const {
    OrderedJson j = page("welcome");
    // The key's presence is itself the answer: with no existing tool there is no "existingCli",
    // not an empty object.
    if (v.existing_cli) {
      OrderedJson cli = OrderedJson::object();
      cli["version"] = text(v.existing_cli->version);
      cli["method"] = text(v.existing_cli->method);
      j["existingCli"] = std::move(cli);
    }
    return j;
  }

  OrderedJson operator()(const view::Starting& v) const {
    OrderedJson j = page("starting");
    OrderedJson steps = OrderedJson::array();
    // The array keeps the order of `steps`, which is the only thing that tells the page their
    // sequence.
    for (const auto& step : v.steps) {
      OrderedJson s = OrderedJson::object();
      s["label"] = text(step.label);
      s["state"] = boot_step_status_text(step.state);
      steps.push_back(std::move(s));
    }
    j["steps"] = std::move(steps);
    put_optional(j, "error", v.error);
    put_optional(j, "errorDetail", v.error_detail);
    put_updates(j, "update", v.update);
    return j;
  }

  OrderedJson operator()(const view::OpenFolder& v) const {
    OrderedJson j = page("open-folder");
    j["state"] = open_folder_state_text(v.state);
    put_optional(j, "folderName", v.folder_name);
    put_optional(j, "message", v.message);
    return j;
  }

  OrderedJson operator()(const view::SigningIn& v) const {
    OrderedJson j = page("signing-in");
    put_optional(j, "authorizeUrl", v.authorize_url);
    put_optional(j, "error", v.error);
    return j;
  }

  OrderedJson operator()(const view::ServiceStopped& v) const {
    OrderedJson j = page("service-stopped");
    j["working"] = v.working;
    put_optional(j, "error", v.error);
    put_optional(j, "errorDetail", v.error_detail);
    return j;
  }

  OrderedJson operator()(const view::UpdateRequired& v) const {
    OrderedJson j = page("update-required");
    j["variant"] = v.variant == view::UpdateRequired::Variant::Cli ? "cli" : "app";
    j["working"] = v.working;
    // Text here, while the notice page's "progress" is a number.
    put_optional(j, "progress", v.progress);
    put_optional(j, "error", v.error);
    return j;
  }

  // The optional update travels with the repair page as it does with the starting page, in the
  // same form.
  OrderedJson operator()(const view::Repair& v) const {
    OrderedJson j = page("repair");
    j["reason"] = v.reason == view::Repair::Reason::Missing ? "missing" : "damaged";
    j["canReinstall"] = v.can_reinstall;
    j["working"] = v.working;
    put_optional(j, "error", v.error);
    put_updates(j, "update", v.update);
    return j;
  }

  OrderedJson operator()(const view::Settings& v) const {
    OrderedJson j = page("settings");
    j["settings"] = write_settings_page(v.settings);
    return j;
  }

  OrderedJson operator()(const view::ConnectionLost& v) const {
    OrderedJson j = page("connection-lost");
    j["label"] = text(v.label);
    j["working"] = v.working;
    put_optional(j, "error", v.error);
    return j;
  }

  OrderedJson operator()(const view::Agents& v) const {
    OrderedJson j = page("agents");
    j["hold"] = v.hold == view::Agents::Hold::Restart ? "restart" : "finish";
    j["version"] = text(v.version);
    // Set by `agents_view` for a finish only, so a restart has no such key: the page gets the
    // version to restart into and no running one.
    put_optional(j, "runningVersion", v.running_version);
    OrderedJson spaces = OrderedJson::array();
    for (const auto& space : v.spaces) spaces.push_back(write_space(space));
    j["spaces"] = std::move(spaces);
    j["terminals"] = v.terminals;
    j["working"] = v.working;
    j["confirmingAll"] = v.confirming_all;
    put_optional(j, "error", v.error);
    return j;
  }

  OrderedJson operator()(const view::Notice& v) const {
    OrderedJson j = page("notice");
    j["title"] = text(v.title);
    put_optional(j, "body", v.body);
    put_optional(j, "linkLabel", v.link_label);
    // A notice without a stage has no key, which keeps it apart from one whose stage is
    // "available".
    if (v.stage) j["stage"] = notice_stage_text(*v.stage);
    j["tone"] = v.tone == view::Notice::Tone::Danger ? "danger" : "info";
    j["kind"] = v.kind == view::Notice::Kind::Update ? "update" : "note";
    // Tests whether there is a value, not whether it is above zero: a download that has just begun
    // sends 0, and a notice without progress sends no key.
    if (v.progress) j["progress"] = *v.progress;
    return j;
  }
};

}  // namespace

// Used for the settings page and for the views that carry an update, so a key changed here changes
// in all of them.
OrderedJson write_updates(const UpdatesView& u) {
  OrderedJson j = OrderedJson::object();
  j["appVersion"] = text(u.app_version);
  put_optional(j, "cliVersion", u.cli_version);
  j["autoDownload"] = u.auto_download;
  j["status"] = write_status(u.status);
  j["working"] = u.working;
  return j;
}

OrderedJson write_view(const View& view) {
  return std::visit(ViewWriter{}, view);
}

OrderedJson write_page_state(const PageState& state) {
  OrderedJson j = OrderedJson::object();
  // The one absent value that keeps its key: until a hello is cached, or when it names no theme,
  // the page gets null here instead of a missing key.
  j["theme"] = state.theme ? text(*state.theme) : OrderedJson(nullptr);
  j["platform"] = platform_text(state.platform);
  j["appVersion"] = text(state.app_version);
  j["view"] = write_view(state.view);
  return j;
}

std::string page_state_json(const PageState& state) {
  return util::to_compact_json(write_page_state(state));
}

}  // namespace tessellon::shell
