/*
 * Builds the state a window's page renders and pushes it out as JSON. Data runs one way: the
 * model, the settings and the updates view are copied into a `PageState`, which is turned into
 * text and handed to the page sink under the window's label. The model's lock is taken in short
 * scopes and is free again before anything that is given the whole `Shell` runs, and before the
 * sink is called. A state can therefore join reads made at slightly different moments.
 */
#include "shell/core/page_state.hpp"

#include <algorithm>

#include "shell/core/updates_view.hpp"
#include "util/logging.hpp"

namespace tessellon::shell {

namespace {

constexpr std::string_view kOther = "Other";

// Only what the page draws crosses over: of the link just its label goes out, and its action stays
// in the model.
view::Notice notice_view(const Notice& n) {
  view::Notice v;
  v.title = n.title;
  v.body = n.body;
  if (n.link) v.link_label = n.link->label;
  v.stage = n.stage;
  v.tone = n.danger ? view::Notice::Tone::Danger : view::Notice::Tone::Info;
  v.kind = n.update ? view::Notice::Kind::Update : view::Notice::Kind::Note;
  // Copied only with `has_progress`, so a download at 0 percent still has a value while a notice
  // without progress has none.
  if (n.has_progress) v.progress = n.progress;
  return v;
}

// Reads the model without locking, so the caller must hold its lock for the whole call. Without a
// hold there is nothing to ask about and the page is blank.
View agents_view(const ShellModel& m) {
  if (!m.agents_window_hold) return view::Blank{};
  view::Agents v;
  if (const auto* restart = std::get_if<agents_hold::Restart>(&*m.agents_window_hold)) {
    v.hold = view::Agents::Hold::Restart;
    v.version = restart->version;
  } else {
    // Whatever is not a restart is taken as a finish; `std::get` would throw for a third kind of
    // hold, so a new kind needs its own branch.
    const auto& finish = std::get<agents_hold::Finish>(*m.agents_window_hold);
    v.hold = view::Agents::Hold::Finish;
    v.version = finish.version;
    // The version the service reports now wins over the one noted when the hold was made.
    v.running_version = m.service_running_version.value_or(finish.running_version);
  }
  v.spaces = group_agents_by_space(m.running_agents, m.agent_states);
  v.terminals = m.open_terminals;
  v.working = m.stopping_all;
  v.confirming_all = m.confirming_all;
  v.error = m.agents_error;
  return v;
}

// Call it with no lock held: the model's lock is kept just long enough to copy the telemetry
// summary and is released before `build_updates_view` gets the shell.
View settings_view(Shell& shell) {
  const Settings settings = settings_snapshot(shell);
  std::optional<cli::TelemetrySummary> telemetry;
  {
    auto model = lock_shell_state(shell);
    if (model->cached_hello) telemetry = model->cached_hello->telemetry;
  }
  view::Settings v;
  v.settings.stop_service_on_quit = settings.stop_service_on_quit;
  v.settings.ui_open = settings.ui_open;
  v.settings.os_notifications = settings.os_notifications;
  v.settings.telemetry = telemetry;
  v.settings.updates = build_updates_view(shell);
  return v;
}

}  // namespace

// For example, agents with the space "web", with neither space nor context, with the context
// "local", and with "web" again first give web (two agents), Other, This machine; the last step
// makes that web, This machine, Other. A space whose own name equals one of the fixed names shares
// that group.
std::vector<AgentSpace> group_agents_by_space(const std::vector<RunningAgent>& agents,
                                              const std::map<std::string, AgentState>& states) {
  std::vector<AgentSpace> spaces;
  for (const auto& agent : agents) {
    std::string name;
    if (agent.space) {
      name = *agent.space;
    } else if (agent.context) {
      name = *agent.context == "local" ? "This machine" : std::string(kOther);
    } else {
      name = std::string(kOther);
    }

    AgentRow row;
    row.id = agent.id;
    row.label = agent.label;
    row.about = agent.ref ? agent.ref : agent.project;
    row.started_at = agent.started_at;
    // No entry leaves the state empty, which the JSON writer sends as "running".
    if (auto it = states.find(agent.id); it != states.end()) row.state = it->second;

    auto space = std::find_if(spaces.begin(), spaces.end(),
                              [&](const AgentSpace& s) { return s.name == name; });
    if (space == spaces.end()) {
      spaces.push_back(AgentSpace{std::move(name), {}});
      // `push_back` may move the vector's storage, so the iterator is taken anew.
      space = spaces.end() - 1;
    }
    space->agents.push_back(std::move(row));
  }
  // The stable form matters: a plain partition could shuffle the other spaces between two pushes.
  std::stable_partition(spaces.begin(), spaces.end(),
                        [](const AgentSpace& s) { return s.name != kOther; });
  return spaces;
}

PageState build_page_state(Shell& shell, std::string_view label) {
  PageState state;
  {
    auto model = lock_shell_state(shell);
    if (label == "notice") {
      state.view =
          model->current_notice ? View(notice_view(*model->current_notice)) : View(view::Blank{});
    } else if (label != "agents" && label != "settings") {
      state.view = model->main_view;
    }
    if (model->cached_hello) state.theme = model->cached_hello->preferences.theme;
  }
  // Runs after the scope above has closed, because `settings_view` takes the model's lock itself.
  if (label == "settings") {
    state.view = settings_view(shell);
  } else if (label == "agents") {
    auto model = lock_shell_state(shell);
    state.view = agents_view(*model);
  }
  state.platform = Platform::Linux;
  state.app_version = shell.app.package_version;
  return state;
}

void emit_page_state(Shell& shell, std::string_view label) {
  PageState state = build_page_state(shell, label);
  std::string json = page_state_json(state);
  if (!shell.app.pages) return;
  if (auto sent = shell.app.pages->emit(label, kPageStateEvent, std::move(json)); !sent) {
    logging::get("tessellon_desktop_lib::shell")
        ->warn("could not update the {} page: {}", label, sent.error());
  }
}

}  // namespace tessellon::shell
