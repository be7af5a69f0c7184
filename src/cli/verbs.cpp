/*
 * Builds the command line of each verb the app sends to the tool and runs it. A builder in
 * `request` gives a plain VerbRequest; the wrapper of the same name joins it with a tool through
 * `tool_run` or `stream_run` and hands the result to the matching runner. Typed verbs have their
 * output read into a record, done verbs only need a good exit, and streams pass each event to a
 * handler. The wrappers are not coroutines themselves, so the command line is complete before a
 * task is returned.
 */
#include "cli/verbs.hpp"

#include <fmt/format.h>

#include "cli/reply_reader.hpp"
#include "cli/tool_runner.hpp"
#include "util/utf8.hpp"
#include "util/text.hpp"

namespace tessellon::cli {

using namespace std::chrono_literals;

namespace {

// The two empty values at the end are `cwd` and `stdin`; the few builders that need one set it
// afterwards.
VerbRequest typed(std::vector<std::string> args, std::chrono::seconds limit) {
  return VerbRequest{std::move(args), limit, AnswerKind::Typed, {}, {}};
}
VerbRequest done(std::vector<std::string> args, std::chrono::seconds limit) {
  return VerbRequest{std::move(args), limit, AnswerKind::None, {}, {}};
}
// The limit is optional here alone: `typed` and `done` take a plain number of seconds, so a
// request made by them has a limit.
VerbRequest streamed(std::vector<std::string> args, std::optional<std::chrono::seconds> limit) {
  return VerbRequest{std::move(args), limit, AnswerKind::Stream, {}, {}};
}

// The coroutines behind the wrappers. They get their class-type arguments by move from a named
// value, never as temporaries (g++ 12 destroys a temporary handed to a coroutine twice).
template <class T>
Task<std::expected<T, CliError>> typed_run(ToolRun run) {
  // Copied first, because the next line moves `run` away and the reply reader still needs the
  // words of the command after the tool has ended.
  const std::vector<std::string> args = run.args;
  auto output = co_await run_tool(std::move(run));
  // A run that failed passes its error on unchanged; its output is never read as a reply.
  if (!output) co_return std::unexpected(std::move(output.error()));
  co_return read_tool_reply(args, *output, util::read<T>);
}

// An ordinary function in front of the coroutine: it gives `run` a name, so that it can be moved
// in as the rule above asks. T is not deduced; the wrapper names the record its verb answers with.
template <class T>
ReplyTask<T> run_typed(CliTool tool, VerbRequest request) {
  ToolRun run = tool_run(std::move(tool), std::move(request));
  return typed_run<T>(std::move(run));
}

// Needs no coroutine of its own, since `run_tool_ok` already returns the task the wrapper
// promises.
DoneTask run_done(CliTool tool, VerbRequest request) {
  ToolRun run = tool_run(std::move(tool), std::move(request));
  return run_tool_ok(std::move(run));
}

// Gives a failure found before the tool is started the same task type as a real run, so callers
// await both alike.
template <class T>
Task<std::expected<T, CliError>> fail_at_once(CliError error) {
  co_return std::unexpected(std::move(error));
}

}  // namespace

ToolRun tool_run(CliTool tool, VerbRequest request) {
  ToolRun run;
  // Only a stream goes without a limit; as a single run it gets one that never comes.
  run.timeout = request.timeout ? std::chrono::milliseconds(*request.timeout)
                                : std::chrono::milliseconds(std::chrono::hours(24 * 365 * 100));
  run.tool = std::move(tool);
  run.args = std::move(request.args);
  run.cwd = std::move(request.cwd);
  run.stdin = std::move(request.stdin);
  return run;
}

// Without a limit in the request, `run.timeout` keeps its default. `cwd` and `stdin` are not
// carried over; the stream builders below set neither, and a new one that did would lose them
// here.
StreamRun stream_run(CliTool tool, VerbRequest request, OneShotReceiver cancel) {
  StreamRun run;
  run.cancel = std::move(cancel);
  if (request.timeout) run.timeout = std::chrono::milliseconds(*request.timeout);
  run.tool = std::move(tool);
  run.args = std::move(request.args);
  return run;
}

namespace request {

VerbRequest desktop_hello() {
  return typed({"desktop", "hello", "--json"}, 20s);
}

VerbRequest desktop_register(std::string_view app_path, std::string_view app_version,
                             std::uint32_t protocol) {
  // The views are copied into strings, so the request owns its words and may outlive the
  // arguments. The protocol goes as decimal text: 3 becomes the two words `--protocol` and `3`.
  return typed({"desktop", "register", "--app-path", std::string(app_path), "--app-version",
                std::string(app_version), "--protocol", std::to_string(protocol), "--json"},
               20s);
}

VerbRequest daemon_start() {
  return typed({"daemon", "start", "--json", "--prefer-newest"}, 60s);
}

VerbRequest daemon_stop() {
  return done({"daemon", "stop"}, 10s);
}

VerbRequest remote_hello() {
  return typed({"desktop", "hello", "--json"}, 20s);
}

VerbRequest remote_daemon_start() {
  return typed({"daemon", "start", "--json"}, 60s);
}

VerbRequest desktop_agents() {
  return typed({"desktop", "agents", "--json"}, 20s);
}

// Ids "a" and "b" give `desktop agents stop --json -- a b`. `--json` has to stand before the `--`,
// after which words count as plain arguments by the usual convention, even an id that begins with
// a dash. An empty list must stay apart from none: it ends in a bare `--` and so never turns into
// `--all`.
VerbRequest stop_agents(const std::optional<std::vector<std::string>>& ids) {
  std::vector<std::string> args{"desktop", "agents", "stop", "--json"};
  if (ids) {
    args.push_back("--");
    args.insert(args.end(), ids->begin(), ids->end());
  } else {
    args.push_back("--all");
  }
  return typed(std::move(args), 45s);
}

// Without an organization the option is left out altogether, not sent with an empty value.
VerbRequest desktop_web_link(std::string_view route,
                             const std::optional<std::string>& organization) {
  std::vector<std::string> args{"desktop", "web-link", "--next", std::string(route)};
  if (organization) {
    args.push_back("--organization");
    args.push_back(*organization);
  }
  args.push_back("--json");
  return typed(std::move(args), 45s);
}

VerbRequest desktop_open_with(OpenWith mode) {
  // Anything other than App or Browser becomes "auto", so a new enum value would need its own case
  // here.
  const char* word = mode == OpenWith::App ? "app" : mode == OpenWith::Browser ? "browser" : "auto";
  return done({"desktop", "open-with", word, "--json"}, 20s);
}

VerbRequest whoami() {
  return typed({"whoami", "--json"}, 20s);
}

// The visitor needs a handler for every alternative, so adding one to LogoutTarget stops the build
// until it is handled. Organization "acme" gives `logout --json --organization acme`; Unspecified
// adds no word and leaves the scope to the tool.
VerbRequest logout(const LogoutTarget& target) {
  std::vector<std::string> args{"logout", "--json"};
  std::visit(util::Overloaded{
                 [](const logout_target::Unspecified&) {},
                 [&](const logout_target::Organization& o) {
                   args.push_back("--organization");
                   args.push_back(o.id);
                 },
                 [&](const logout_target::All&) { args.push_back("--all"); },
             },
             target);
  return typed(std::move(args), 45s);
}

// The screens exclude one another, so at most one of the two flags is added, and None adds
// neither. The limit is 15 minutes for the whole sign-in, not for each event.
VerbRequest login(const std::optional<std::string>& organization, LoginScreen screen) {
  std::vector<std::string> args{"login", "--json", "--client", "desktop"};
  if (organization) {
    args.push_back("--organization");
    args.push_back(*organization);
  }
  if (screen == LoginScreen::Signup) args.push_back("--signup");
  if (screen == LoginScreen::Join) args.push_back("--join");
  return streamed(std::move(args), 900s);
}

// `--check` is what separates this from `update_stream`: without it the same words start the
// update itself.
VerbRequest update_check(const std::optional<std::string>& channel) {
  std::vector<std::string> args{"update", "--check", "--json"};
  if (channel) {
    args.push_back("--channel");
    args.push_back(*channel);
  }
  return typed(std::move(args), 45s);
}

// Ends after 20 minutes at the latest, download included. With no channel the choice is left to
// the tool.
VerbRequest update_stream(const std::optional<std::string>& channel) {
  std::vector<std::string> args{"update", "--json"};
  if (channel) {
    args.push_back("--channel");
    args.push_back(*channel);
  }
  return streamed(std::move(args), 1200s);
}

// `--path-setup` is sent in both cases, as "skip" or "auto". From "/x/tool" with skipping on, the
// words are `self install --from /x/tool --path-setup skip --installed-by desktop --json`.
VerbRequest self_install(const std::optional<std::string>& from, bool skip_path_setup) {
  std::vector<std::string> args{"self", "install"};
  if (from) {
    args.push_back("--from");
    args.push_back(*from);
  }
  args.insert(args.end(), {"--path-setup", skip_path_setup ? "skip" : "auto", "--installed-by",
                           "desktop", "--json"});
  return typed(std::move(args), 180s);
}

VerbRequest self_status() {
  return typed({"self", "status", "--json"}, 20s);
}

VerbRequest self_uninstall() {
  return typed({"self", "uninstall", "--json"}, 180s);
}

VerbRequest projects_add(std::string_view path) {
  return typed({"projects", "add", std::string(path), "--json"}, 20s);
}

// The folder is not among the words: `init` gets it as its working directory.
VerbRequest init_in_folder(std::string_view folder) {
  VerbRequest r = done({"init"}, 180s);
  r.cwd = std::string(folder);
  return r;
}

// The events travel through standard input and not as an argument, which keeps them clear of the
// limits on command line length.
VerbRequest desktop_track(std::string events) {
  VerbRequest r = typed({"desktop", "track", "--json"}, 10s);
  r.stdin = std::move(events);
  return r;
}

VerbRequest switch_telemetry(bool enable) {
  return typed({"telemetry", enable ? "enable" : "disable", "--json"}, 20s);
}

// The one request without a limit, so it belongs with `stream_run`, which then sets no timeout.
VerbRequest desktop_notifications() {
  return streamed({"desktop", "notifications", "--json"}, std::nullopt);
}

}  // namespace request

ReplyTask<DesktopHello> desktop_hello(CliTool tool) {
  return run_typed<DesktopHello>(std::move(tool), request::desktop_hello());
}

// The strings are held by value and only viewed by the builder, which has copied them by the time
// the task is returned.
ReplyTask<DesktopRegisterResult> desktop_register(CliTool tool, std::string app_path,
                                                  std::string app_version, std::uint32_t protocol) {
  return run_typed<DesktopRegisterResult>(
      std::move(tool), request::desktop_register(app_path, app_version, protocol));
}

ReplyTask<DaemonStartResult> daemon_start(CliTool tool) {
  return run_typed<DaemonStartResult>(std::move(tool), request::daemon_start());
}

DoneTask daemon_stop(CliTool tool) {
  return run_done(std::move(tool), request::daemon_stop());
}

ReplyTask<DesktopAgents> desktop_agents(CliTool tool) {
  return run_typed<DesktopAgents>(std::move(tool), request::desktop_agents());
}

ReplyTask<DesktopAgentsStop> stop_agents(CliTool tool,
                                         std::optional<std::vector<std::string>> ids) {
  return run_typed<DesktopAgentsStop>(std::move(tool), request::stop_agents(ids));
}

ReplyTask<WebLink> desktop_web_link(CliTool tool, std::string route,
                                    std::optional<std::string> organization) {
  return run_typed<WebLink>(std::move(tool), request::desktop_web_link(route, organization));
}

DoneTask desktop_open_with(CliTool tool, OpenWith mode) {
  return run_done(std::move(tool), request::desktop_open_with(mode));
}

ReplyTask<Whoami> whoami(CliTool tool) {
  return run_typed<Whoami>(std::move(tool), request::whoami());
}

ReplyTask<LogoutResult> logout(CliTool tool, LogoutTarget target) {
  return run_typed<LogoutResult>(std::move(tool), request::logout(target));
}

// The same `cancel` receiver is moved on into the run; of the three streams this is the only one
// that takes one from its caller.
StreamTask login(CliTool tool, std::optional<std::string> organization, LoginScreen screen,
                 OneShotReceiver cancel, EventHandler<LoginEvent> handler) {
  StreamRun run =
      stream_run(std::move(tool), request::login(organization, screen), std::move(cancel));
  return stream_tool(std::move(run), read_login_event_json, std::move(handler));
}

ReplyTask<UpdateCheck> update_check(CliTool tool, std::optional<std::string> channel) {
  return run_typed<UpdateCheck>(std::move(tool), request::update_check(channel));
}

// Passes no receiver, so the run gets the empty default one.
StreamTask update_stream(CliTool tool, std::optional<std::string> channel,
                         EventHandler<UpdateEvent> handler) {
  StreamRun run = stream_run(std::move(tool), request::update_stream(channel));
  return stream_tool(std::move(run), read_update_event_json, std::move(handler));
}

// The path has to become a UTF-8 word of the command line, so its bytes are checked first and then
// used unchanged. With no path, `from_text` stays empty and `--from` is left out.
ReplyTask<SelfInstallResult> self_install(CliTool tool, std::optional<std::filesystem::path> from,
                                          bool skip_path_setup) {
  std::optional<std::string> from_text;
  if (from) {
    const std::string& bytes = from->native();
    if (!util::is_valid_utf8(bytes)) {
      // The message shows the path decoded with losses, since its raw bytes are what could not be
      // used as text. The error is a named value because `fail_at_once` is a coroutine too.
      CliError error =
          io_error(fmt::format("{} is not a UTF-8 path", util::decode_utf8_lossy(bytes)));
      return fail_at_once<SelfInstallResult>(std::move(error));
    }
    from_text = bytes;
  }
  return run_typed<SelfInstallResult>(std::move(tool),
                                      request::self_install(from_text, skip_path_setup));
}

ReplyTask<SelfStatus> self_status(CliTool tool) {
  return run_typed<SelfStatus>(std::move(tool), request::self_status());
}

ReplyTask<SelfUninstallResult> self_uninstall(CliTool tool) {
  return run_typed<SelfUninstallResult>(std::move(tool), request::self_uninstall());
}

ReplyTask<ProjectAdded> projects_add(CliTool tool, std::string path) {
  return run_typed<ProjectAdded>(std::move(tool), request::projects_add(path));
}

DoneTask init_in_folder(CliTool tool, std::string folder) {
  return run_done(std::move(tool), request::init_in_folder(folder));
}

// The text may be long, so it is moved at each step down to the run's `stdin`.
ReplyTask<TrackResult> desktop_track(CliTool tool, std::string events) {
  return run_typed<TrackResult>(std::move(tool), request::desktop_track(std::move(events)));
}

ReplyTask<TelemetrySummary> switch_telemetry(CliTool tool, bool enable) {
  return run_typed<TelemetrySummary>(std::move(tool), request::switch_telemetry(enable));
}

StreamTask desktop_notifications(CliTool tool, EventHandler<NotificationEvent> handler) {
  StreamRun run = stream_run(std::move(tool), request::desktop_notifications());
  return stream_tool(std::move(run), read_notification_event_json, std::move(handler));
}

}  // namespace tessellon::cli
