// Adding to the saved list (ids, labels, limits) and the list's events for the workbench page.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shell/connections/connection_list.hpp"
#include "shell/connections/page_events.hpp"

namespace tessellon::shell {
namespace {

using nlohmann::json;

// Tests the functions behind the saved list and its page events directly, with no shell, windows
// or event loop. The first half covers adding: an id is made from a label and the ids already
// taken, and a new label and target are validated against the number saved. The second half
// follows the list to the page: connection_entries joins connections with their statuses,
// connections_detail turns the entries into JSON, and dom_event_script wraps JSON in a script,
// which origin_guarded_event_script puts behind a condition. In the table-driven tests a failure
// prints the label or origin of its case.
std::vector<Connection> saved_with_ids(std::vector<std::string> ids) {
  std::vector<Connection> out;
  for (auto& id : ids) out.push_back({id, id, "box", std::nullopt, std::nullopt});
  return out;
}

// An id keeps ASCII letters and digits in lower case, turns each run of other characters into one
// dash, drops dashes at the ends and stops at 28 characters. If nothing is left it becomes
// "server".
TEST(ConnectionIds, SlugsFromLabels) {
  struct Case {
    std::string label;
    std::vector<std::string> taken;
    std::string id;
  };
  // A taken id gets the first free number from 2 up: with "build-box" and "build-box-2" saved, the
  // next is "build-box-3". "local" counts as taken even with nothing saved, since it is the id of
  // This machine's entry. In "Ünïcode box" the Ü falls away at the start and the ï becomes a dash,
  // giving "n-code-box".
  const std::vector<Case> cases = {
      {"Build Box", {}, "build-box"},
      {"Build box", {"build-box"}, "build-box-2"},
      {"Build box", {"build-box", "build-box-2"}, "build-box-3"},
      {"!!!", {}, "server"},
      {"\u03a9\u03bc\u03ad\u03b3\u03b1", {"server"}, "server-2"},
      {"Local", {}, "local-2"},
      {"local", {"local-2"}, "local-3"},
      {"\u00dcn\u00efcode box", {}, "n-code-box"},
      {"  --My__Box!!  ", {}, "my-box"},
      {std::string(40, 'a'), {}, std::string(28, 'a')},
      {std::string(27, 'a') + " b", {}, std::string(27, 'a')},  // stopped at 28 with a "-"
  };
  for (const auto& c : cases) {
    EXPECT_EQ(connection_id_for(c.label, saved_with_ids(c.taken)), c.id) << c.label;
  }
}

TEST(ConnectionIds, NewConnectionRefusalsInOrder) {
  struct Case {
    std::string label;
    std::string target;
    std::size_t saved;
    std::string error;  // empty: accepted
  };
  // Rows with several faults fix the order: label first, then target, then the limit. "a\nb" with
  // "-box" and 32 saved reports the name. The limits are met from both sides: 31 saved is accepted
  // and 32 refused, 60 characters pass and 61 don't. The é row has 60 characters in 61 bytes, so
  // characters are counted. Invisible and direction-changing characters are refused like control
  // characters, since they can make a text look different from what it is.
  const std::vector<Case> cases = {
      {"  Build Box  ", " me@box ", 0, ""},
      {std::string(60, 'x'), "box", 31, ""},
      {"\u00e9" + std::string(59, 'x'), "box", 0, ""},
      {"   ", "box", 0, "Give the connection a name."},
      {std::string(61, 'x'), "box", 0, "A name is at most 60 characters."},
      {"a\tb", "box", 0, "A name can’t hold line breaks or control characters."},
      {"a\nb", "-box", 32, "A name can’t hold line breaks or control characters."},
      {"Box\u202eexe.txt", "box", 0, "A name can’t hold line breaks or control characters."},
      {"a\u2066b\u2069", "box", 0, "A name can’t hold line breaks or control characters."},
      {"a\u200bb", "box", 0, "A name can’t hold line breaks or control characters."},
      {"Box", "b\u202eox", 0, "Use a host from your SSH config, user@host, or ssh://user@host:port."},
      {"Box", "-oProxyCommand=x", 32, "An SSH target can’t start with a dash."},
      {"Box", "", 0, "Enter the server’s SSH target, such as build-box or me@server."},
      {"Box", "box", 32, "Remove a connection before adding another."},
  };
  for (const auto& c : cases) {
    const auto got = validate_new_connection(c.label, c.target, c.saved);
    if (c.error.empty()) {
      // The streamed error is evaluated only when the assertion fails, so error() is not called on
      // an accepted result.
      ASSERT_TRUE(got) << c.label << ": " << got.error();
    } else {
      ASSERT_FALSE(got) << c.label;
      EXPECT_EQ(got.error(), c.error) << c.label;
    }
  }
  // The loop checks only that this input is accepted; the trimmed values are compared here.
  const auto trimmed = validate_new_connection("  Build Box  ", " me@box ", 0);
  EXPECT_EQ(trimmed->label, "Build Box");
  EXPECT_EQ(trimmed->target, "me@box");
}

TEST(ConnectionEvents, ListDetailWithAndWithoutTheKey) {
  ConnectionStatus failed;
  failed.state = ConnectionStatus::State::Failed;
  failed.failed_step = ConnectionStep::Daemon;
  failed.message = "The service on Box didn’t start.";
  ConnectionStatus ok;
  ok.state = ConnectionStatus::State::Ok;
  ok.remote_version = "1.4.2";
  std::vector<Connection> saved = {
      {"box", "Box", "me@box", 51000, 77},
      {"old", "Old", "ok", std::nullopt, std::nullopt},
      {"long", "Long", std::string(256, 'a'), std::nullopt, std::nullopt},
      {"ctl", "Ctl", "a\nb", std::nullopt, std::nullopt},
  };
  // "long" and "ctl" have no status in the map, so they appear as idle below.
  const auto entries = connection_entries(saved, {{"box", failed}, {"old", ok}});

  // The 256-character target and the one with a line break are left out of their rows, but the
  // rows themselves stay in the list.
  const json keyed = connections_detail(entries, active_entry_id(saved, "box"),
                                        std::string(32, 'a'));
  // Keys are dumped in alphabetical order, so the text does not depend on the order in which
  // fields were set.
  EXPECT_EQ(keyed.dump(),
            R"({"active":"box","connections":[{"id":"local","kind":"local","label":"This machine"},)"
            R"({"check":{"message":"The service on Box didn’t start.","state":"failed","step":"daemon"},)"
            R"("id":"box","kind":"ssh","label":"Box","target":"me@box"},)"
            R"({"check":{"state":"ok","version":"1.4.2"},"id":"old","kind":"ssh","label":"Old","target":"ok"},)"
            R"({"check":{"state":"idle"},"id":"long","kind":"ssh","label":"Long"},)"
            R"({"check":{"state":"idle"},"id":"ctl","kind":"ssh","label":"Ctl"}],)"
            R"("editable":true,"key":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})");

  // An active id that is no longer saved falls back to "local". Passing no key also makes the list
  // read-only and takes targets and checks out of the rows.
  const json plain = connections_detail(entries, active_entry_id(saved, "gone"), std::nullopt);
  EXPECT_EQ(plain["active"], "local");
  EXPECT_EQ(plain["editable"], false);
  EXPECT_FALSE(plain.contains("key"));
  for (const auto& row : plain["connections"]) {
    EXPECT_FALSE(row.contains("target"));
    EXPECT_FALSE(row.contains("check"));
  }
  EXPECT_EQ(active_entry_id(saved, std::nullopt), "local");
}

TEST(ConnectionEvents, ScriptsEscapeWhatCouldEndTheScript) {
  const json detail =
      connection_added_detail("req12345", "</script><script>alert(1)</script>\u2028\u2029'", false);
  // Escaping "<" is enough to keep "</script>" from ending a script element, so ">" stays. U+2028
  // and U+2029 are escaped because older JavaScript takes them as line ends inside a string. The
  // apostrophe is harmless within double quotes.
  EXPECT_EQ(dom_event_script(kConnectionAddedEvent, detail),
            "window.dispatchEvent(new CustomEvent('tessellon:connection-added',{detail:"
            R"({"error":"\u003c/script>\u003cscript>alert(1)\u003c/script>\u2028\u2029'",)"
            R"x("request":"req12345"}})))x");
  EXPECT_EQ(connection_added_detail("req12345", "build-box", true).dump(),
            R"({"id":"build-box","request":"req12345"})");
}

TEST(ConnectionEvents, TheOriginGuard) {
  const json detail = {{"a", 1}};
  const std::string inner = dom_event_script(kConnectionsEvent, detail);
  struct Case {
    std::string origin;
    std::optional<std::string> serialised;
  };
  // The origin must be spelled as a browser reports it, or the comparison never holds: path and
  // query dropped, host in lower case, and ports 80 for http and 443 for https left out. A data
  // URL has no origin to compare with.
  const std::vector<Case> cases = {
      {"http://127.0.0.1:4811/", "http://127.0.0.1:4811"},
      {"http://127.0.0.1:80/x?y", "http://127.0.0.1"},
      {"http://[::1]:4811", "http://[::1]:4811"},
      {"https://LOCALHOST:443", "https://localhost"},
      {"data:text/html,x", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto script = origin_guarded_event_script(kConnectionsEvent, detail, c.origin);
    if (!c.serialised) {
      // Without a usable origin there is no script at all, rather than one without its guard.
      EXPECT_FALSE(script) << c.origin;
      continue;
    }
    ASSERT_TRUE(script) << c.origin;
    EXPECT_EQ(*script, "if(window.location.origin===\"" + *c.serialised + "\"){" + inner + "}");
  }
}

}  // namespace
}  // namespace tessellon::shell
