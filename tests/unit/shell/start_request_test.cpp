// What the command line asks for, the usage it prints, and the words of a refused second start.
#include "shell/core/start_request.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <variant>
#include <string>
#include <vector>

#include "shell/boot/tool_locator.hpp"
#include "shell/core/context_services.hpp"
#include "shell/updates/feed_address.hpp"

namespace tessellon::shell {
namespace {

namespace sr = start_request;

// The request in words, so that a failure reads plainly.
std::string read(std::vector<std::string_view> arguments) {
  // The returned request is a variant, and the checks below turn whichever alternative it holds
  // into one line of text, so each table row can compare a whole outcome as a string.
  const StartRequest request = read_start_request(arguments);
  if (std::holds_alternative<sr::Help>(request)) return "help";
  if (std::holds_alternative<sr::Version>(request)) return "version";
  // get_if yields null unless the request is an UnknownOption, so the option is read only when
  // there is one.
  if (const auto* unknown = std::get_if<sr::UnknownOption>(&request)) {
    return "unknown " + unknown->option;
  }
  std::string text = "run";
  // With help, version and unknown option already returned, Run is what remains; std::get would
  // throw on another alternative. Links are appended in the order given, and a run without links
  // stays plain "run".
  for (const auto& link : std::get<sr::Run>(request).links) text += " " + link;
  return text;
}

TEST(StartRequest, AnUnknownOptionAnywhereDecidesElseTheFirstOptionAndOtherArgumentsPass) {
  struct Case {
    std::vector<std::string_view> arguments;
    std::string want;
  };
  // The long row shows what passes silently: --gapplication-service is neither obeyed nor reported
  // although it looks like an option, a lone "-" is no option, and a link with an upper-case
  // scheme is kept exactly as typed.
  const Case cases[] = {
      {{}, "run"},
      {{"--help"}, "help"},
      {{"-h"}, "help"},
      {{"--version"}, "version"},
      {{"tessellon://local", "--version"}, "version"},
      {{"--version", "--help"}, "version"},
      {{"--help", "--version"}, "help"},
      {{"tessellon://local", "TESSELLON://open?path=/x", "--gapplication-service", "file.txt",
        "-", "tessellon", "https://x.invalid"},
       "run tessellon://local TESSELLON://open?path=/x"},
      // Only whole options count: a link that mentions one is still a link.
      {{"tessellon://open?path=/--help"}, "run tessellon://open?path=/--help"},
      {{"--helpful", "--version=2"}, "unknown --helpful"},
      {{"tessellon://local", "-V"}, "unknown -V"},
      {{"--bogus", "--help"}, "unknown --bogus"},
      {{"--version", "--bogus"}, "unknown --bogus"},
      {{"-h", "tessellon://local", "-x", "--bogus"}, "unknown -x"},
      // After "--" nothing is an option.
      {{"--", "--bogus", "tessellon://local", "--help"}, "run tessellon://local"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(read(c.arguments), c.want);
  }
}

TEST(StartRequest, UsageNamesTheLinksAndEveryVariableTheAppReads) {
  const std::string usage = usage_text("tessellon-desktop");
  // The program name in the usage line comes from the argument, not from a fixed text.
  EXPECT_TRUE(usage.starts_with("Usage: tessellon-desktop [tessellon://LINK ...]\n"));
  EXPECT_NE(usage.find("-h | --help | --version"), std::string::npos);
  EXPECT_NE(usage.find("session bus"), std::string::npos);
  EXPECT_NE(usage.find("Other arguments are ignored.\n"), std::string::npos);
  for (const std::string_view link :
       {"tessellon://open?path=", "tessellon://local", "tessellon://crew", "tessellon://auth/login",
        "tessellon://auth/logout", "tessellon://connect?to=", "tessellon://connections/manage"}) {
    EXPECT_NE(usage.find(link), std::string::npos) << link;
  }
  // The variables the app reads that a user may set.
  for (const std::string_view variable :
       {kCliOverrideVariable, std::string_view("TESSELLON_HOME"),
        std::string_view("TESSELLON_DESKTOP_RESOURCES"), std::string_view("TESSELLON_DESKTOP_SSH"),
        kFeedBaseVariable, std::string_view("XDG_CONFIG_HOME"), std::string_view("XDG_DATA_HOME"),
        std::string_view("XDG_CACHE_HOME"), std::string_view("WEBKIT_DISABLE_DMABUF_RENDERER")}) {
    EXPECT_NE(usage.find(variable), std::string::npos) << variable;
  }
  // A short text: every line fits a terminal.
  std::size_t start = 0;
  // Walks the text line by line, with start one past the previous break. For "ab\ncd\n" the ends
  // are 2 and 5, and start then reaches 6, the size, which stops the loop.
  while (start < usage.size()) {
    const std::size_t end = usage.find('\n', start);
    // This has to be an ASSERT: going on with npos would make end + 1 wrap to 0, and the loop
    // would start over without end.
    ASSERT_NE(end, std::string::npos) << "the text ends with a line break";
    // The length is in bytes and leaves out the line break; exactly 90 still passes.
    EXPECT_LE(end - start, 90u) << usage.substr(start, end - start);
    start = end + 1;
  }
}

TEST(StartRequest, VersionIsTheProductAndTheAppVersion) {
  EXPECT_EQ(version_text(), "Tessellon " + std::string(kAppVersion) + "\n");
}

TEST(StartRequest, AnUnknownOptionNamesItselfAndHelpAsTheTerminalMayShowIt) {
  EXPECT_EQ(unknown_option_text("tessellon-desktop", "--bogus"),
            "tessellon-desktop: unknown option --bogus\n"
            "Try 'tessellon-desktop --help' for the options and links it takes.\n");
  // The escape and bell bytes could make a terminal act on an argument instead of showing it. Each
  // becomes one "?", while the printable characters between them stay, giving "--?]0;x?".
  const std::string text = unknown_option_text("tessellon-desktop", "--\x1b]0;x\x07");
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_NE(text.find("unknown option --?]0;x?\n"), std::string::npos) << text;
}

TEST(StartRequest, ARefusedStartNamesTheLinksItDidNotOpenAsTheTerminalMayShowThem) {
  // The list of links must read the same whether or not there is a session bus, so every check
  // here runs for both.
  for (const bool has_bus : {false, true}) {
    SCOPED_TRACE(has_bus);
    // An empty list leaves the "Not opened" lines out altogether.
    EXPECT_EQ(refused_start_text({}, has_bus).find("Not opened"), std::string::npos);
    EXPECT_NE(refused_start_text({}, has_bus).find("already running"), std::string::npos);
    // One plain link, one with control bytes and one far too long, so that a single text shows
    // each treatment.
    const std::vector<std::string> links{"tessellon://local", "tessellon://open?path=/\x1b[31m\x07",
                                         "tessellon://" + std::string(2000, 'a')};
    const std::string text = refused_start_text(links, has_bus);
    EXPECT_NE(text.find("Not opened: tessellon://local\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Not opened: tessellon://open?path=/?[31m?\n"), std::string::npos) << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    // Together with the next check this bounds the cut without fixing it to a character: at least
    // 500 and fewer than 520 of the 2000 letters may stay before the dots.
    EXPECT_NE(text.find(std::string(500, 'a') + "...\n"), std::string::npos);
    EXPECT_EQ(text.find(std::string(520, 'a')), std::string::npos);
    // Of 20 links, 8 get their own line and the other 12 are only counted. The links are
    // identical, so this also shows that duplicates are not merged.
    const std::vector<std::string> many(20, "tessellon://local");
    const std::string listed = refused_start_text(many, has_bus);
    EXPECT_NE(listed.find("Not opened: 12 more links\n"), std::string::npos) << listed;
  }
}

TEST(StartRequest, ARefusedStartSaysWhyItCannotReachTheRunningApp) {
  const std::string alone = refused_start_text({}, false);
  EXPECT_NE(alone.find("without a D-Bus session bus this start cannot reach it"), std::string::npos)
      << alone;
  EXPECT_NE(alone.find("dbus-run-session"), std::string::npos) << alone;
  // With a bus of its own, the running app is on another bus (or none): this start's bus is there.
  const std::string elsewhere = refused_start_text({}, true);
  // The two explanations exclude each other: with a bus, the advice for having none must not
  // appear.
  EXPECT_EQ(elsewhere.find("without a D-Bus"), std::string::npos) << elsewhere;
  EXPECT_NE(elsewhere.find("on another D-Bus session bus"), std::string::npos) << elsewhere;
  EXPECT_NE(elsewhere.find("DBUS_SESSION_BUS_ADDRESS"), std::string::npos) << elsewhere;
}

TEST(StartRequest, AStartWithoutADisplaySaysSoAndNamesTheHeadlessCommand) {
  struct Case {
    std::optional<std::string_view> display;
    std::string_view why;
  };
  // An unset DISPLAY and an empty one give the same reason; any other value is quoted, with its
  // control bytes replaced.
  for (const Case& c : {Case{std::nullopt, "there is no display (DISPLAY is not set)"},
                        Case{"", "there is no display (DISPLAY is not set)"},
                        Case{":7", "there is no display at DISPLAY=:7"},
                        Case{":7\x1b[2J", "there is no display at DISPLAY=:7?[2J"}}) {
    const std::string text = no_display_text(c.display);
    SCOPED_TRACE(text);
    EXPECT_TRUE(text.starts_with("Tessellon cannot start: " + std::string(c.why) + ".\n"));
    // The line breaks at both ends of the searched text keep the command on a line of its own,
    // ready to be copied.
    EXPECT_NE(text.find("\n  bash scripts/setup.sh && xvfb-run -a dbus-run-session -- "
                        "./scripts/run.sh\n"),
              std::string::npos);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
  }
}

TEST(StartRequest, AHandOverSaysInOneLineWhereItsLinksWent) {
  // Without links the hand-over still has an effect to report, so the text speaks of the window
  // instead of an empty list.
  EXPECT_EQ(handed_over_text({}), "Brought the running Tessellon to the front.\n");
  EXPECT_EQ(handed_over_text(std::vector<std::string>{"tessellon://local"}),
            "Handed to the running Tessellon: tessellon://local\n");
  // Five links show the limit: three are named and the rest become "and 2 more". The second holds
  // a line break and an escape byte, each turned into "?", since a raw line break would split the
  // one-line message.
  const std::vector<std::string> links{"tessellon://local", "tessellon://crew\n\x1b[2J",
                                       "tessellon://auth/login", "tessellon://auth/logout",
                                       "tessellon://connections/manage"};
  EXPECT_EQ(handed_over_text(links),
            "Handed to the running Tessellon: tessellon://local, tessellon://crew??[2J, "
            "tessellon://auth/login and 2 more\n");
}

}  // namespace
}  // namespace tessellon::shell
