/*
 * Turns the command line into one StartRequest and builds the texts that a start prints.
 * read_start_request walks the arguments once, judges the options itself and leaves the link test
 * to is_app_link_argument. The text functions return strings and print nothing, so the caller
 * picks the stream and the exit status. Links, options and the DISPLAY value go through
 * printable_argument before they are quoted, because they come from outside the app and end up on
 * a terminal.
 */
#include "shell/core/start_request.hpp"

#include <fmt/format.h>

#include <optional>

#include "shell/core/context_services.hpp"

namespace tessellon::shell {
namespace {

// An argument as the terminal may show it: control characters (a terminal's escapes) become
// "?", and a long one is cut.
std::string printable_argument(std::string_view argument) {
  // The limit counts bytes of the input: 512 bytes are shown whole, while 513 give the first 512
  // and then "...".
  constexpr std::size_t kShown = 512;
  std::string out;
  for (const char c : argument.substr(0, kShown)) {
    // Where char is signed, bytes from 0x80 up are negative and would count as below 0x20; without
    // the cast every non-ASCII letter would turn into question marks.
    const auto byte = static_cast<unsigned char>(c);
    out += byte < 0x20 || byte == 0x7f ? '?' : c;
  }
  if (argument.size() > kShown) out += "...";
  return out;
}

}  // namespace

// Compares only the prefix, so a bare "tessellon:" passes too.
bool is_app_link_argument(std::string_view argument) {
  constexpr std::string_view kScheme = "tessellon:";
  // Must come before the loop, which reads argument[i] for the whole length of the scheme.
  if (argument.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    char c = argument[i];
    // Folds ASCII capitals only, whatever the locale: 'T' - 'A' + 'a' is 't'. The scheme is not
    // folded, so kScheme has to stay in lower case.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return false;
  }
  return true;
}

// Help and version are remembered rather than returned at once, because an unknown option further
// on still wins: "--help --bad" gives UnknownOption with "--bad".
StartRequest read_start_request(std::span<const std::string_view> arguments) {
  start_request::Run run;
  std::optional<StartRequest> answer;  // the first of --help and --version
  bool options = true;
  for (const std::string_view argument : arguments) {
    // The size test keeps front() off an empty argument and lets a lone "-" through as an ordinary
    // argument, which is then ignored as it is no link.
    if (options && argument.size() > 1 && argument.front() == '-') {
      if (argument == "--") {
        // From here on even "--help" or a second "--" goes to the link test and is dropped there.
        options = false;
      } else if (argument == "--help" || argument == "-h") {
        // Only the first answer is kept: "--version -h" gives Version.
        if (!answer) answer = start_request::Help{};
      } else if (argument == "--version") {
        if (!answer) answer = start_request::Version{};
      } else if (argument != "--gapplication-service") {
        // Leaves at once, so links and any answer gathered so far are dropped.
        return start_request::UnknownOption{std::string(argument)};
      }
      continue;
    }
    // Links keep their order, their letter case and their duplicates.
    if (is_app_link_argument(argument)) run.links.emplace_back(argument);
  }
  if (answer) return *answer;
  return run;
}

// The placeholders are numbered because both values are used more than once: {0} is the program
// and {1} the app identifier. A literal brace added to this text must be doubled, or fmt reads it
// as a placeholder.
std::string usage_text(std::string_view program) {
  return fmt::format(
      "Usage: {0} [tessellon://LINK ...]\n"
      "       {0} -h | --help | --version\n"
      "\n"
      "Tessellon for the desktop: a window onto the tessellon command-line tool's local\n"
      "workbench, with sign-in, project folders, updates and connections to other machines.\n"
      "\n"
      "One Tessellon runs per desktop session. A later start hands its links to the running\n"
      "app and brings its window to the front; this needs a D-Bus session bus. Without one,\n"
      "Tessellon runs on its own and a second start is refused.\n"
      "\n"
      "Links (a browser hands them over the same way):\n"
      "  tessellon://open?path=/ROUTE          open a page of This machine's workbench\n"
      "  tessellon://local                     show This machine's workbench\n"
      "  tessellon://crew[?path=/workspace/..] open the hosted workspace\n"
      "  tessellon://auth/login                sign in (?screen=signup or ?screen=join)\n"
      "  tessellon://auth/logout               sign out\n"
      "  tessellon://connect?to=ID             connect to a saved machine\n"
      "  tessellon://connections/manage        manage the saved connections\n"
      "Other arguments are ignored.\n"
      "\n"
      "Environment:\n"
      "  TESSELLON_DESKTOP_CLI        the tessellon tool to run instead of the installed one\n"
      "  TESSELLON_HOME               the tool's home folder (default ~/.tessellon)\n"
      "  TESSELLON_DESKTOP_RESOURCES  the app's resource folder (bundled tool, update key)\n"
      "  TESSELLON_DESKTOP_SSH        the ssh program for connections (default ssh)\n"
      "  TESSELLON_RELEASES_URL       the app's update feed (https; http only on this machine)\n"
      "  XDG_CONFIG_HOME              where settings.json is kept (in {1}/)\n"
      "  XDG_DATA_HOME                where the log is kept (in {1}/logs/)\n"
      "  XDG_CACHE_HOME               where the cache is kept (in {1}/)\n"
      "  WEBKIT_DISABLE_DMABUF_RENDERER=1  pages use WebKit's older renderer\n",
      program, kAppIdentifier);
}

std::string version_text() {
  return fmt::format("{} {}\n", kProductName, kAppVersion);
}

std::string unknown_option_text(std::string_view program, std::string_view option) {
  return fmt::format("{0}: unknown option {1}\nTry '{0} --help' for the options and links it takes.\n",
                     program, printable_argument(option));
}

std::string refused_start_text(std::span<const std::string> links, bool has_bus) {
  // Without a bus of its own this start cannot ask; with one, the running app holds the instance
  // lock without answering on this bus: it runs on another bus, or on none.
  std::string text =
      has_bus ? fmt::format(
                    "{0} is already running in another session, on another D-Bus session bus than\n"
                    "this start's (or on none), so this start cannot reach it.\n",
                    kProductName)
              : fmt::format(
                    "{0} is already running, and without a D-Bus session bus this start cannot "
                    "reach it.\n",
                    kProductName);
  // Caps the message however many links were given: ten links give eight lines and then "Not
  // opened: 2 more links".
  constexpr std::size_t kListed = 8;
  for (std::size_t i = 0; i < links.size() && i < kListed; ++i) {
    text += fmt::format("Not opened: {}\n", printable_argument(links[i]));
  }
  // The size test also keeps the unsigned subtraction from wrapping round when there are fewer
  // links than the limit.
  if (links.size() > kListed) text += fmt::format("Not opened: {} more links\n", links.size() - kListed);
  // Ends in a space and no line break, since either text added next goes on in the same line.
  text += fmt::format("Use the running {0}, or quit it and start again. ", kProductName);
  text += has_bus ? "To hand it links, start inside its\n"
                    "session: with its DISPLAY and DBUS_SESSION_BUS_ADDRESS.\n"
                  : fmt::format(
                        "To hand links to a running {0}, start\n"
                        "that {0} and this start inside one session bus (desktop sessions have\n"
                        "one; else dbus-run-session).\n",
                        kProductName);
  return text;
}

// Without links the start has only raised the window, so the text says that instead of ending in
// an empty list. Five links a to e read "a, b, c and 2 more".
std::string handed_over_text(std::span<const std::string> links) {
  if (links.empty()) {
    return fmt::format("Brought the running {} to the front.\n", kProductName);
  }
  constexpr std::size_t kListed = 3;
  std::string listed;
  for (std::size_t i = 0; i < links.size() && i < kListed; ++i) {
    listed += fmt::format("{}{}", i == 0 ? "" : ", ", printable_argument(links[i]));
  }
  if (links.size() > kListed) listed += fmt::format(" and {} more", links.size() - kListed);
  return fmt::format("Handed to the running {}: {}\n", kProductName, listed);
}

// An empty DISPLAY is reported like an unset one; only a value with text in it is quoted.
std::string no_display_text(std::optional<std::string_view> display) {
  const std::string why =
      display && !display->empty()
          ? fmt::format("there is no display at DISPLAY={}", printable_argument(*display))
          : std::string("there is no display (DISPLAY is not set)");
  return fmt::format(
      "{0} cannot start: {1}.\n"
      "It needs an X11 display. On a machine without one, start it under a virtual display and\n"
      "a session bus, as the README shows (in the source folder):\n"
      "  {2}\n",
      kProductName, why, kHeadlessCommand);
}

}  // namespace tessellon::shell
