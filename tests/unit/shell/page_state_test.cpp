/*
 * Checks the path from the shell's state to the text a page receives: a page state is built for a
 * window label, written as JSON and sent to that window. The first tests give the writer hand-made
 * views and compare whole strings, so key names, key order and left-out keys are all fixed. Later
 * ones fill the shell model under its lock and check which view each label gets, then that sending
 * uses the same built state. The lock must be released before a page state is built, because
 * building reads the same model.
 */
#include "shell/core/page_state.hpp"

#include <gtest/gtest.h>

#include "shell_test_support.hpp"

namespace tessellon::shell {
namespace {

using testing::ShellHarness;

// Shared by the starting and settings views, so both expected strings hold the same update block.
// The values are the app version, tool version, automatic download, status and working flag.
UpdatesView sample_updates() {
  return UpdatesView{"1.2.4", "0.9.1", true, updates_view_status::Downloading{"1.3.0", 42}, false};
}

std::string view_json(const View& v) {
  return util::to_compact_json(write_view(v));
}

// Optional values are filled in so that their keys show up. The comparison is on exact text, so
// renaming or reordering a key fails here even if the JSON would mean the same.
TEST(PageStateJson, EveryViewWithAllItsKeys) {
  view::Agents agents;
  agents.hold = view::Agents::Hold::Finish;
  agents.version = "1.3.0";
  agents.running_version = "1.2.0";
  // The two agents cover both optional fields: the first has no state and is written as "running",
  // the second has nothing for `about` and loses that key.
  agents.spaces = {
      {"Design", {{"a1", "Fix login", "feature/x", "2026-12-14T10:00:00Z", std::nullopt}}},
      {"Other", {{"a2", "Docs", std::nullopt, "t", AgentState::Failed}}}};
  agents.terminals = 2;
  agents.working = true;
  agents.confirming_all = false;
  agents.error = "Some agents did not stop.";

  view::Settings settings;
  settings.settings = {true, UiOpen::Browser, false,
                       cli::TelemetrySummary{true, cli::TelemetrySource::Env}, sample_updates()};

  struct Case {
    View view;
    std::string_view json;
  };
  // Progress has two forms: update-required carries ready-made text such as "50%", while a notice
  // carries a number. A flag that is false is still written, as `confirmingAll` shows.
  const Case cases[] = {
      {view::Blank{}, R"({"page":"blank"})"},
      {view::Welcome{ExistingCliView{"0.8.0", "npm"}},
       R"({"page":"welcome","existingCli":{"version":"0.8.0","method":"npm"}})"},
      {view::Starting{{{"Checking the tool", BootStepStatus::Done},
                       {"Starting the local service", BootStepStatus::Failed}},
                      "It stopped.",
                      "exit 3",
                      sample_updates()},
       R"({"page":"starting","steps":[{"label":"Checking the tool","state":"done"},)"
       R"({"label":"Starting the local service","state":"failed"}],"error":"It stopped.",)"
       R"("errorDetail":"exit 3","update":{"appVersion":"1.2.4","cliVersion":"0.9.1",)"
       R"("autoDownload":true,"status":{"state":"downloading","version":"1.3.0","percent":42},)"
       R"("working":false}})"},
      {view::OpenFolder{OpenFolderState::Consent, "site", "Set it up?"},
       R"({"page":"open-folder","state":"consent","folderName":"site","message":"Set it up?"})"},
      {view::SigningIn{"https://example.test/a?b=1", "No."},
       R"({"page":"signing-in","authorizeUrl":"https://example.test/a?b=1","error":"No."})"},
      {view::ServiceStopped{true, "Down.", "port 4"},
       R"({"page":"service-stopped","working":true,"error":"Down.","errorDetail":"port 4"})"},
      {view::UpdateRequired{view::UpdateRequired::Variant::App, false, "50%", "Failed."},
       R"({"page":"update-required","variant":"app","working":false,"progress":"50%","error":"Failed."})"},
      {view::Repair{view::Repair::Reason::Damaged, true, false, "Broken.", std::nullopt},
       R"({"page":"repair","reason":"damaged","canReinstall":true,"working":false,"error":"Broken."})"},
      {settings, R"({"page":"settings","settings":{"stopServiceOnQuit":true,"uiOpen":"browser",)"
                 R"("osNotifications":false,"telemetry":{"enabled":true,"source":"env"},"updates":)"
                 R"({"appVersion":"1.2.4","cliVersion":"0.9.1","autoDownload":true,"status":)"
                 R"({"state":"downloading","version":"1.3.0","percent":42},"working":false}}})"},
      {view::ConnectionLost{"Lab", true, "Gone."},
       R"({"page":"connection-lost","label":"Lab","working":true,"error":"Gone."})"},
      {agents,
       R"({"page":"agents","hold":"finish","version":"1.3.0","runningVersion":"1.2.0","spaces":[)"
       R"({"name":"Design","agents":[{"id":"a1","label":"Fix login","about":"feature/x",)"
       R"("startedAt":"2026-12-14T10:00:00Z","state":"running"}]},{"name":"Other","agents":[)"
       R"({"id":"a2","label":"Docs","startedAt":"t","state":"failed"}]}],"terminals":2,)"
       R"("working":true,"confirmingAll":false,"error":"Some agents did not stop."})"},
      {view::Notice{"Update ready", "Restart to use 1.3.0.", "Restart", NoticeStage::Ready,
                    view::Notice::Tone::Danger, view::Notice::Kind::Update, std::uint8_t{100}},
       R"({"page":"notice","title":"Update ready","body":"Restart to use 1.3.0.",)"
       R"("linkLabel":"Restart","stage":"ready","tone":"danger","kind":"update","progress":100})"},
  };
  for (const auto& c : cases) EXPECT_EQ(view_json(c.view), c.json);
}

TEST(PageStateJson, AbsentValuesLeaveTheirKeysOut) {
  struct Case {
    View view;
    std::string_view json;
  };
  // Starts from default values to separate absent from empty. An unset optional loses its key, but
  // false flags, zero counts, empty strings and the empty `steps` and `spaces` lists are still
  // written. These strings also fix the defaults, such as `osNotifications` true and `uiOpen`
  // "auto".
  const Case cases[] = {
      {view::Welcome{}, R"({"page":"welcome"})"},
      {view::Starting{}, R"({"page":"starting","steps":[]})"},
      {view::OpenFolder{}, R"({"page":"open-folder","state":"choose"})"},
      {view::SigningIn{}, R"({"page":"signing-in"})"},
      {view::ServiceStopped{}, R"({"page":"service-stopped","working":false})"},
      {view::UpdateRequired{}, R"({"page":"update-required","variant":"cli","working":false})"},
      {view::Repair{},
       R"({"page":"repair","reason":"missing","canReinstall":false,"working":false})"},
      {view::Settings{},
       R"({"page":"settings","settings":{"stopServiceOnQuit":false,"uiOpen":"auto",)"
       R"("osNotifications":true,"updates":{"appVersion":"","autoDownload":true,)"
       R"("status":{"state":"up-to-date"},"working":false}}})"},
      {view::Agents{},
       R"({"page":"agents","hold":"restart","version":"","spaces":[],"terminals":0,)"
       R"("working":false,"confirmingAll":false})"},
      {view::Notice{"Hi"}, R"({"page":"notice","title":"Hi","tone":"info","kind":"note"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(view_json(c.view), c.json);
}

TEST(PageStateJson, EveryUpdateStatus) {
  namespace s = updates_view_status;
  struct Case {
    UpdatesViewStatus status;
    std::string_view json;
  };
  const Case cases[] = {
      {s::NotConfigured{}, R"({"state":"not-configured"})"},
      {s::UpToDate{}, R"({"state":"up-to-date"})"},
      {s::Available{"2.0.0"}, R"({"state":"available","version":"2.0.0"})"},
      {s::Downloading{"2.0.0", 0}, R"({"state":"downloading","version":"2.0.0","percent":0})"},
      {s::Ready{"2.0.0"}, R"({"state":"ready","version":"2.0.0"})"},
      {s::Failed{"No network."}, R"({"state":"failed","message":"No network."})"},
  };
  for (const auto& c : cases) {
    // The tool version is left unset, so the text around the status has no `cliVersion`, and
    // automatic download and working are the reverse of the sample's.
    UpdatesView u{"1.0.0", std::nullopt, false, c.status, true};
    EXPECT_EQ(util::to_compact_json(write_updates(u)),
              std::string(R"({"appVersion":"1.0.0","autoDownload":false,"status":)") +
                  std::string(c.json) + R"(,"working":true})");
  }
}

TEST(PageStateJson, WholeStateOfAWindowWithNothingToShow) {
  PageState state{std::nullopt, Platform::Linux, "1.2.4", view::Blank{}};
  // A missing theme is written as null, unlike the optional values inside a view, whose keys
  // disappear. A page can therefore count on the `theme` key being there.
  EXPECT_EQ(page_state_json(state),
            R"({"theme":null,"platform":"linux","appVersion":"1.2.4","view":{"page":"blank"}})");
  state.theme = "dark";
  EXPECT_EQ(page_state_json(state),
            R"({"theme":"dark","platform":"linux","appVersion":"1.2.4","view":{"page":"blank"}})");
}

TEST(PageStateJson, TextThatIsNotUtf8IsRepaired) {
  // Each string breaks UTF-8 in its own way: 0xE9 opens a longer sequence that the space cuts off,
  // 0xFF can never occur, 0xC3 ends the text without its second byte, and the theme's 0x80
  // continues nothing.
  view::OpenFolder v{OpenFolderState::Working, std::string("caf\xe9 \xff"), "Setting up\xc3"};
  PageState state{std::string("\x80"), Platform::Linux, "1.2.4", v};
  const std::string json = page_state_json(state);
  auto parsed = util::parse_json(json);
  ASSERT_TRUE(parsed) << parsed.error();
  // The bytes EF BF BD are U+FFFD, the replacement character. One stands in for each bad byte, and
  // the space after the broken 0xE9 survives.
  EXPECT_EQ((*parsed)["view"]["folderName"], "caf\xEF\xBF\xBD \xEF\xBF\xBD");
  EXPECT_EQ((*parsed)["view"]["message"], "Setting up\xEF\xBF\xBD");
  EXPECT_EQ((*parsed)["theme"], "\xEF\xBF\xBD");
  // The tree itself holds valid text, so any writer can dump it.
  EXPECT_NO_THROW(write_page_state(state).dump());
}

TEST(GroupAgentsBySpace, FallbackGroupsAndOrder) {
  // id, label, startedAt, space, project, ref, context
  const std::vector<RunningAgent> agents = {
      {"1", "no space", "t1", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"2", "local", "t2", std::nullopt, "proj", std::nullopt, "local"},
      {"3", "design", "t3", "Design", "proj", "main", "org:x"},
      {"4", "remote", "t4", std::nullopt, std::nullopt, std::nullopt, "ssh:box"},
      {"5", "named other", "t5", "Other", std::nullopt, std::nullopt, std::nullopt},
      {"6", "Local case", "t6", std::nullopt, std::nullopt, std::nullopt, "Local"},
  };
  // States are looked up by agent id. The entry for "9" matches no agent and must not produce a
  // row.
  const std::map<std::string, AgentState> states = {{"2", AgentState::Stopping},
                                                    {"9", AgentState::Failed}};
  const auto spaces = group_agents_by_space(agents, states);
  // A named space wins over the context, so agent 3 goes to Design. Without a space, the exact
  // context "local" means "This machine", and the rest fall into "Other". That group comes last
  // even though agent 1, the first in the list, belongs to it.
  ASSERT_EQ(spaces.size(), 3u);
  EXPECT_EQ(spaces[0].name, "This machine");
  EXPECT_EQ(spaces[1].name, "Design");
  EXPECT_EQ(spaces[2].name, "Other");

  ASSERT_EQ(spaces[0].agents.size(), 1u);
  // Agent 2 has no ref, so its project is used. Agent 1 has neither and its `about` stays empty.
  EXPECT_EQ(spaces[0].agents[0].about, "proj");
  EXPECT_EQ(spaces[0].agents[0].state, AgentState::Stopping);
  EXPECT_EQ(spaces[1].agents[0].about, "main");  // ref before project
  // No entry in the map leaves the state unset, which the writer turns into "running".
  EXPECT_FALSE(spaces[1].agents[0].state);

  std::vector<std::string> others;
  for (const auto& row : spaces[2].agents) others.push_back(row.id);
  // Four ways into the same group: no context, a remote one, a space really named "Other", and
  // "Local", which does not match because case counts. Input order is kept within the group.
  EXPECT_EQ(others, (std::vector<std::string>{"1", "4", "5", "6"}));
  EXPECT_FALSE(spaces[2].agents[0].about);
}

TEST(GroupAgentsBySpace, NoAgentsNoSpaces) {
  EXPECT_TRUE(group_agents_by_space({}, {}).empty());
}

// Makes the tool's greeting with a fixed version and theme. Telemetry is passed through as given,
// so a test can have a greeting that lacks the summary.
cli::DesktopHello hello(std::optional<cli::TelemetrySummary> telemetry) {
  cli::DesktopHello h;
  h.cli.version = "0.9.1";
  h.preferences.theme = "light";
  h.telemetry = telemetry;
  return h;
}

TEST(BuildPageState, MainAndUnknownLabelsGetTheMainView) {
  ShellHarness h;
  const PageState start = build_page_state(*h.shell, "main");
  // Before any greeting there is no theme, and the main view starts out blank.
  EXPECT_EQ(start, (PageState{std::nullopt, Platform::Linux, "1.2.4", view::Blank{}}));

  lock_shell_state(*h.shell)->main_view = view::SigningIn{"https://example.test", std::nullopt};
  lock_shell_state(*h.shell)->cached_hello = hello(std::nullopt);
  // An unknown label falls back to the main view instead of failing, and so does "Main" with a
  // capital. The theme now comes from the cached greeting.
  for (std::string_view label : {"main", "nowhere", "Main"}) {
    const PageState state = build_page_state(*h.shell, label);
    EXPECT_EQ(state.theme, "light");
    EXPECT_EQ(state.view, View(view::SigningIn{"https://example.test", std::nullopt})) << label;
  }
}

TEST(BuildPageState, NoticeWindow) {
  ShellHarness h;
  // With no current notice the window gets a blank page, not an empty notice.
  EXPECT_EQ(build_page_state(*h.shell, "notice").view, View(view::Blank{}));

  Notice n;
  n.title = "Downloading";
  n.link = NoticeLink{"Open", notice_action::OpenUrl{"https://example.test"}};
  n.progress = 30;  // no progress bar: not sent
  n.notify = true;
  // This flag alone makes the kind "update"; no stage is needed. `notify` and the link's address
  // stay in the shell, and the page is sent only the link's label.
  n.update = true;
  lock_shell_state(*h.shell)->current_notice = n;
  EXPECT_EQ(
      view_json(build_page_state(*h.shell, "notice").view),
      R"({"page":"notice","title":"Downloading","linkLabel":"Open","tone":"info","kind":"update"})");

  // The stored 30 was there all along; turning the bar on is what lets it through.
  lock_shell_state(*h.shell)->current_notice->has_progress = true;
  EXPECT_EQ(std::get<view::Notice>(build_page_state(*h.shell, "notice").view).progress, 30);
}

TEST(BuildPageState, AgentsWindow) {
  ShellHarness h;
  EXPECT_EQ(build_page_state(*h.shell, "agents").view, View(view::Blank{}));
  {
    // The block ends the lock before the page state is built. The page follows
    // `agents_window_hold`, set here while `agents_hold` stays empty.
    auto m = lock_shell_state(*h.shell);
    m->agents_window_hold = agents_hold::Finish{"1.3.0", "1.1.0"};
    m->running_agents = {{"a", "A", "t", std::nullopt, std::nullopt, std::nullopt, "local"}};
    m->agent_states["a"] = AgentState::Stopping;
    m->open_terminals = 3;
    // Stopping all agents is what the page sees as `working`.
    m->stopping_all = true;
    m->confirming_all = true;
    m->agents_error = "e";
  }
  auto agents = std::get<view::Agents>(build_page_state(*h.shell, "agents").view);
  EXPECT_EQ(agents.hold, view::Agents::Hold::Finish);
  EXPECT_EQ(agents.running_version, "1.1.0");
  EXPECT_EQ(agents.terminals, 3u);
  EXPECT_TRUE(agents.working);
  EXPECT_TRUE(agents.confirming_all);
  EXPECT_EQ(agents.error, "e");
  ASSERT_EQ(agents.spaces.size(), 1u);
  EXPECT_EQ(agents.spaces[0].agents[0].state, AgentState::Stopping);

  // The version the local service reports wins over the one recorded with the hold.
  lock_shell_state(*h.shell)->service_running_version = "1.2.0";
  agents = std::get<view::Agents>(build_page_state(*h.shell, "agents").view);
  EXPECT_EQ(agents.running_version, "1.2.0");

  // The service's version is still stored in the model, yet a Restart hold sends no running
  // version: that value belongs to the Finish page.
  lock_shell_state(*h.shell)->agents_window_hold = agents_hold::Restart{"1.3.0"};
  agents = std::get<view::Agents>(build_page_state(*h.shell, "agents").view);
  EXPECT_EQ(agents.hold, view::Agents::Hold::Restart);
  EXPECT_FALSE(agents.running_version);
}

TEST(BuildPageState, SettingsWindow) {
  // Each setting is given a value other than the writer's default seen above, so a field that was
  // not carried over would show up in the text.
  Settings s;
  s.stop_service_on_quit = true;
  s.ui_open = UiOpen::Desktop;
  s.os_notifications = false;
  s.auto_download_updates = false;
  ShellHarness h(s);

  // No hello yet: no telemetry key, no tool version.
  EXPECT_EQ(
      page_state_json(build_page_state(*h.shell, "settings")),
      R"({"theme":null,"platform":"linux","appVersion":"1.2.4","view":{"page":"settings",)"
      R"("settings":{"stopServiceOnQuit":true,"uiOpen":"desktop","osNotifications":false,)"
      R"("updates":{"appVersion":"1.2.4","autoDownload":false,"status":{"state":"not-configured"},)"
      R"("working":false}}}})");

  // A hello without a telemetry summary still leaves the key out.
  lock_shell_state(*h.shell)->cached_hello = hello(std::nullopt);
  auto page = std::get<view::Settings>(build_page_state(*h.shell, "settings").view);
  EXPECT_FALSE(page.settings.telemetry);
  // The tool version comes from the greeting, so it appears even though telemetry does not.
  EXPECT_EQ(page.settings.updates.cli_version, "0.9.1");

  {
    auto m = lock_shell_state(*h.shell);
    m->cached_hello = hello(cli::TelemetrySummary{false, cli::TelemetrySource::Unknown});
    // On the page a failed download becomes the plain "failed" state with its message; the version
    // 1.3.0 is dropped. `update_working` sets the flag beside the status.
    m->update_status = update_status::DownloadFailed{"1.3.0", "Disk full."};
    m->update_working = true;
  }
  EXPECT_EQ(util::to_compact_json(write_view(build_page_state(*h.shell, "settings").view)),
            R"({"page":"settings","settings":{"stopServiceOnQuit":true,"uiOpen":"desktop",)"
            R"("osNotifications":false,"telemetry":{"enabled":false,"source":"unknown"},)"
            R"("updates":{"appVersion":"1.2.4","cliVersion":"0.9.1","autoDownload":false,)"
            R"("status":{"state":"failed","message":"Disk full."},"working":true}}})");
}

TEST(EmitPageState, SendsTheBuiltStateToThatLabelOnly) {
  ShellHarness h;
  lock_shell_state(*h.shell)->main_view = view::ServiceStopped{false, "Down.", std::nullopt};
  emit_page_state(*h.shell, "main");
  const auto sent = h.pages->sent();
  // Exactly one message, under the label that was asked for. The payload is compared with a fresh
  // build, so sending cannot drift from what `build_page_state` gives.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].label, "main");
  EXPECT_EQ(sent[0].event, "shell://page-state");
  EXPECT_EQ(sent[0].payload, page_state_json(build_page_state(*h.shell, "main")));
}

TEST(EmitPageState, AFailureIsOnlyLogged) {
  ShellHarness h;
  h.pages->fail_with("the web view is gone");
  // Has to be in place before the send, or the warning would be missed. The send itself must
  // return normally: an exception here would end the test as a failure.
  testing::LogCapture log;
  emit_page_state(*h.shell, "notice");
  const auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "warning: could not update the notice page: the web view is gone"),
            lines.end())
      << ::testing::PrintToString(lines);
}

TEST(EmitPageState, PoisonedStateStopsTheCaller) {
  ShellHarness h;
  // An exception thrown while the model is held marks its lock as poisoned, since the change may
  // be half done. From then on, taking the state throws `LockPoisoned`.
  EXPECT_THROW(h.shell->model.with([](ShellModel&) { throw std::runtime_error("boom"); }),
               std::runtime_error);
  try {
    emit_page_state(*h.shell, "main");
    // Reached if nothing was thrown. An exception of another type is not caught below and fails
    // the test as well.
    FAIL();
  } catch (const LockPoisoned& e) {
    EXPECT_STREQ(e.what(), "shell state");
  }
  // The state is read before anything is sent, so the page is not given a half-changed view.
  EXPECT_TRUE(h.pages->sent().empty());
}

}  // namespace
}  // namespace tessellon::shell
