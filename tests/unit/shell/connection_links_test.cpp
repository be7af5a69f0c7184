// The connection links of the workbench page, the list it is told and the checks it asks for,
// with the windows faked. The ssh of these checks is the stand-in, failing at once: the whole walk
// to a working connection runs against a real sshd (connect_sshd_test.cpp).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "recording_windows.hpp"
#include "shell/connections/connect_flow.hpp"
#include "shell/connections/saved_connections.hpp"
#include "shell/core/settings_file.hpp"
#include "shell/navigation/connections_peer.hpp"
#include "test_support.hpp"

namespace tessellon::shell {
namespace connection_links_test {

// Drives handle_connection_link through a harness and checks what it leaves behind: the saved
// settings, the check state in the shell's model, the log, and the scripts recorded for the page.
// Each link runs on the harness's io_context until no work is left, so a test can read the results
// as soon as link() returns, including those of a check the link started. The harness starts out
// as the local workbench page holding kKey. Tests that need another page, or a check already
// running, write that into the shell's state before they send the link.
constexpr std::string_view kLocal = "http://127.0.0.1:4000/";
const std::string kKey(32, 'a');

// Member order matters: the constructor body uses dir, io and windows, so they must exist by then,
// and shell is declared last so that it is destroyed before them.
struct Harness {
  explicit Harness(Settings settings = {}) {
    ::setenv("FAKE_SSH_FAIL", "1", 1);
    // Both executors come from the same io_context, so work posted to either one runs inside
    // link() on the test's own thread.
    ShellInit init{AppHandle{io.get_executor(), io.get_executor(), "1.2.4", windows},
                   std::make_unique<SettingsFile>(dir.path() / "settings.json"),
                   std::move(settings),
                   nullptr,
                   {"tessellon-app://localhost"},
                   std::nullopt};
    shell = Shell::create(std::move(init));
    // No page is really loaded here, so its origin, kind and key are set by hand. A change link is
    // accepted only when its key equals this page_key.
    auto nav = shell->nav.write();
    nav->local_origin = std::string(kLocal);
    nav->main_page = PageKind::LocalWorkbench;
    nav->page_key = kKey;
  }
  void link(AppLink link, LinkSender sender) {
    spawn_detached(io.get_executor(),
                   handle_connection_link(shell, std::move(link), sender, main_ask::User{}));
    // An io_context that has run out of work stays stopped, and run() would then return at once.
    // Without restart() the second link of a test would never be handled.
    io.restart();
    io.run();
  }
  // The variable belongs to the whole process, so it would otherwise still be set for tests that
  // run later.
  ~Harness() { ::unsetenv("FAKE_SSH_FAIL"); }
  // Reads the settings held by the shell, not the file. A test about what was written to disk has
  // to look at settings.json itself.
  std::vector<Connection> saved() { return settings_snapshot(*shell).connections; }
  // The check states of `id` the page was told, as "state step", repeats in a row left out.
  std::vector<std::string> checks_told(std::string_view id) {
    std::vector<std::string> out;
    for (const auto& script : scripts_with("tessellon:connections'")) {
      // The marker "{detail:" is 8 characters long, so the slice starts at the first brace of the
      // JSON. The last "}))" closes the event call, so the slice ends after the JSON's own brace,
      // whether or not an origin guard adds one more brace behind it.
      const auto from = script.find("{detail:") + 8;
      const auto to = script.rfind("}))");
      const auto detail = nlohmann::json::parse(script.substr(from, to - from));
      for (const auto& row : detail["connections"]) {
        // The row for This machine has no check, and neither do the rows of a list sent without a
        // key.
        if (row["id"] != id || !row.contains("check")) continue;
        std::string state = row["check"]["state"];
        if (row["check"].contains("step")) state += " " + row["check"]["step"].get<std::string>();
        // Compares with the previous entry only, so a state that comes back after a different one
        // is listed again.
        if (out.empty() || out.back() != state) out.push_back(state);
      }
    }
    return out;
  }
  // Matches plain text anywhere in a script, so a request id works as well as an event name.
  // Reading does not use the scripts up: later calls still see the earlier ones.
  std::vector<std::string> scripts_with(std::string_view text) {
    std::vector<std::string> out;
    for (auto& s : windows->scripts_now()) {
      if (s.find(text) != std::string::npos) out.push_back(s);
    }
    return out;
  }

  testing::TempDir dir;
  testing::ScopedEnv ssh{"TESSELLON_DESKTOP_SSH",
                         std::string(TESSELLON_FIXTURES_DIR) + "/fake-ssh"};
  asio::io_context io;
  std::shared_ptr<testing::RecordingWindows> windows =
      std::make_shared<testing::RecordingWindows>();
  ShellRef shell;
};

TEST(ConnectionLinks, AnAddWithThePageKeyAddsAndAnswersThePage) {
  Harness h;
  h.link(app_link::ConnectionAdd{kKey, "req12345", "  Build Box ", "me@box"},
         LinkSender::LocalPage);
  ASSERT_EQ(h.saved().size(), 1u);
  EXPECT_EQ(h.saved()[0], (Connection{"build-box", "Build Box", "me@box", {}, {}}));
  EXPECT_TRUE(testing::read_file(h.dir.path() / "settings.json").find("build-box") !=
              std::string::npos);
  const auto added = h.scripts_with("tessellon:connection-added");
  ASSERT_EQ(added.size(), 1u);
  // The guard compares with window.location.origin, which has no trailing slash, so the slash at
  // the end of kLocal must be gone here.
  EXPECT_EQ(added[0],
            "main: if(window.location.origin===\"http://127.0.0.1:4000\"){window.dispatchEvent("
            "new CustomEvent('tessellon:connection-added',{detail:"
            R"({"id":"build-box","request":"req12345"}}))})");
  // The list went out too, with the key and the new row.
  const auto lists = h.scripts_with("tessellon:connections'");
  ASSERT_FALSE(lists.empty());
  // The JSON keys are sorted, so "check" stands before "id" and the text from id to target is
  // unbroken whatever the check's state is.
  EXPECT_NE(
      lists.back().find(R"("id":"build-box","kind":"ssh","label":"Build Box","target":"me@box")"),
      std::string::npos)
      << lists.back();
  EXPECT_NE(lists.back().find(R"("key":")" + kKey), std::string::npos);
  // And it was checked at once: here ssh cannot reach it.
  EXPECT_EQ(h.checks_told("build-box"),
            (std::vector<std::string>{"idle", "checking ssh", "failed ssh"}));

  // A refusal is answered, and nothing is added.
  h.link(app_link::ConnectionAdd{kKey, "req67890", "Box", "-oProxyCommand=x"},
         LinkSender::LocalPage);
  EXPECT_EQ(h.saved().size(), 1u);
  const auto refused = h.scripts_with("req67890");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(
      refused[0].find(R"({"error":"An SSH target can’t start with a dash.","request":"req67890"})"),
      std::string::npos);
}

TEST(ConnectionLinks, ChangesWithoutTheCurrentKeyOrFromElsewhereAreRefused) {
  Harness h(Settings{.connections = {{"box", "Box", "me@box", {}, {}}}});
  testing::LogCapture log;
  // As long as kKey, so it is refused for its value and not for its length.
  const std::string stale(32, 'b');
  h.link(app_link::ConnectionAdd{stale, "req12345", "Other", "other"}, LinkSender::LocalPage);
  h.link(app_link::ConnectionRemove{stale, "box"}, LinkSender::LocalPage);
  // The key is right this time, but the sender is not: a change needs both.
  h.link(app_link::ConnectionAdd{kKey, "req12345", "Other", "other"}, LinkSender::DistantPage);
  h.link(app_link::ConnectionRemove{kKey, "box"}, LinkSender::DistantPage);
  EXPECT_EQ(h.saved().size(), 1u);
  EXPECT_TRUE(h.scripts_with("connection-added").empty());
  EXPECT_EQ(std::ranges::count(log.lines(),
                               "warning: ignored a change to the connections that This machine's "
                               "page did not send"),
            4);

  // Three senders with two links each give the six warnings below. Even asking for the list, which
  // carries no key, is ignored from these senders.
  for (auto sender : {LinkSender::DeepLink, LinkSender::Deferred, LinkSender::OtherPage}) {
    h.link(app_link::ConnectionRemove{kKey, "box"}, sender);
    h.link(app_link::Connections{}, sender);
  }
  EXPECT_EQ(h.saved().size(), 1u);
  // Nothing was recorded since the harness was made, so the four refused changes above sent no
  // script either.
  EXPECT_TRUE(h.windows->scripts_now().empty());
  EXPECT_EQ(std::ranges::count(log.lines(),
                               "warning: ignored a connection link from outside the workbench"),
            6);
}

TEST(ConnectionLinks, AnotherMachinesPageGetsTheListWithoutKeyTargetsOrChecks) {
  Harness h(Settings{.connections = {{"box", "Box", "me@box", {}, {}}}});
  h.shell->nav.write()->main_page = PageKind::DistantWorkbench;
  h.shell->nav.write()->page_key = NoPageKey{};
  h.link(app_link::Connections{}, LinkSender::DistantPage);
  // Compares the complete record, so exactly one script went out, and it has no origin guard.
  EXPECT_EQ(
      h.windows->scripts_now(),
      std::vector<std::string>{
          "main: window.dispatchEvent(new CustomEvent('tessellon:connections',{detail:"
          R"({"active":"local","connections":[{"id":"local","kind":"local","label":"This machine"},)"
          R"x({"id":"box","kind":"ssh","label":"Box"}],"editable":false}})))x"});
}

TEST(ConnectionLinks, RemovingForgetsTheConnectionItsStatusAndTheLastConnection) {
  Settings settings;
  settings.connections = {{"box", "Box", "me@box", 51000, 77}, {"two", "Two", "two", {}, {}}};
  settings.last_connection = "box";
  Harness h(std::move(settings));
  {
    // The block releases the state before the link runs, because the handler has to change the
    // same maps.
    auto model = lock_shell_state(*h.shell);
    model->connection_statuses["box"].state = ConnectionStatus::State::Ok;
    model->running_checks["box"] = 3;
  }
  h.link(app_link::ConnectionRemove{kKey, "box"}, LinkSender::LocalPage);
  EXPECT_EQ(h.saved(), (std::vector<Connection>{{"two", "Two", "two", {}, {}}}));
  EXPECT_FALSE(settings_snapshot(*h.shell).last_connection);
  EXPECT_FALSE(lock_shell_state(*h.shell)->connection_statuses.contains("box"));
  // A check of the removed connection can store nothing more.
  EXPECT_FALSE(set_connection_status(h.shell, "box", 3, status_checking(ConnectionStep::Cli)));
  EXPECT_FALSE(lock_shell_state(*h.shell)->connection_statuses.contains("box"));
}

TEST(ConnectionLinks, FailedStatusesAreCutTo1000Characters) {
  // This is 1001 characters but 1003 bytes in UTF-8. Cutting at 1000 characters keeps the first é
  // whole, while cutting at 1000 bytes would split it.
  const std::string long_text = std::string(999, 'x') + "\u00e9\u00e9";
  const auto failed = status_failed(ConnectFailure{long_text, ConnectionStep::Tunnel});
  EXPECT_EQ(failed.message, std::string(999, 'x') + "\u00e9");
  EXPECT_EQ(failed.failed_step, ConnectionStep::Tunnel);
  // An empty text is stored as no message at all, not as an empty one.
  EXPECT_FALSE(status_failed(ConnectFailure{"", ConnectionStep::Ssh}).message);
}

TEST(ConnectionChecks, ThisMachineAnUnknownIdOrASecondCheckDoNothing) {
  Harness h(Settings{.connections = {{"box", "Box", "me@box", {}, {}}}});
  h.link(app_link::ConnectionCheck{kKey, "local"}, LinkSender::LocalPage);
  h.link(app_link::ConnectionCheck{kKey, "gone"}, LinkSender::LocalPage);
  // Stands for a check already under way; its number must still be 7 after the link.
  lock_shell_state(*h.shell)->running_checks["box"] = 7;
  h.link(app_link::ConnectionCheck{kKey, "box"}, LinkSender::LocalPage);
  auto model = lock_shell_state(*h.shell);
  EXPECT_TRUE(model->connection_statuses.empty());
  EXPECT_EQ(model->running_checks, (std::map<std::string, std::uint64_t>{{"box", 7}}));
  // A check that is turned away uses up no generation number.
  EXPECT_EQ(model->check_generation, 0u);
  EXPECT_TRUE(h.windows->scripts_now().empty());
}

TEST(ConnectionChecks, EachFailureNamesItsStepAndEndsTheCheck) {
  // The bad target is put straight into the settings, past the validation of an add, so the check
  // has to refuse it by itself.
  Harness h(Settings{.connections = {{"bad", "Bad", "-oProxyCommand=x", {}, {}},
                                     {"box", "Box", "me@box", 51000, 77}}});
  testing::LogCapture log;
  h.link(app_link::ConnectionCheck{kKey, "bad"}, LinkSender::LocalPage);
  // There is no idle entry, unlike after an add, because no list went out before this check began.
  EXPECT_EQ(h.checks_told("bad"), (std::vector<std::string>{"checking ssh", "failed ssh"}));
  EXPECT_EQ(lock_shell_state(*h.shell)->connection_statuses["bad"].message,
            "An SSH target can’t start with a dash.");
  EXPECT_TRUE(log.contains(
      "info: the check of a connection failed at Ssh: An SSH target can’t start with a dash."));

  h.link(app_link::ConnectionCheck{kKey, "box"}, LinkSender::LocalPage);
  // Takes a copy, so the state is not held while the fields are compared.
  const auto box = lock_shell_state(*h.shell)->connection_statuses["box"];
  EXPECT_EQ(box.state, ConnectionStatus::State::Failed);
  EXPECT_EQ(box.failed_step, ConnectionStep::Ssh);
  EXPECT_NE(box.message->find("me@box"), std::string::npos) << *box.message;
  // Over: the next check may start, and nothing of it was saved.
  EXPECT_TRUE(lock_shell_state(*h.shell)->running_checks.empty());
  EXPECT_EQ(h.saved()[1], (Connection{"box", "Box", "me@box", 51000, 77}));
  EXPECT_FALSE(std::filesystem::exists(h.dir.path() / "settings.json"));
  h.link(app_link::ConnectionCheck{kKey, "box"}, LinkSender::LocalPage);
  // Counts the checks started: one of "bad" and two of "box". The one refused for its target
  // counts too.
  EXPECT_EQ(lock_shell_state(*h.shell)->check_generation, 3u);
}

}  // namespace connection_links_test
}  // namespace tessellon::shell
