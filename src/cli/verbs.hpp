#pragma once
// Every verb the app runs, and the only place that builds a tool command line. Each verb has a
// pure builder in `request` (its words in order, its time limit and the kind of its answer) and
// one typed wrapper that runs it with a given tool and reads its answer.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/account_replies.hpp"
#include "cli/agents_replies.hpp"
#include "cli/cli_error.hpp"
#include "cli/hello_reply.hpp"
#include "cli/login_events.hpp"
#include "cli/notification_events.hpp"
#include "cli/project_reply.hpp"
#include "cli/registration_reply.hpp"
#include "cli/self_management.hpp"
#include "cli/service_replies.hpp"
#include "cli/stream_runner.hpp"
#include "cli/tool.hpp"
#include "cli/update_events.hpp"
#include "cli/web_link_reply.hpp"
#include "runtime/channels.hpp"

namespace tessellon::cli {

// How a verb answers: one JSON answer read into a record, nothing but a successful exit, or one
// JSON event per line while it runs.
enum class AnswerKind { Typed, None, Stream };

// One verb's command line and limits, without the tool that runs it.
struct VerbRequest {
  std::vector<std::string> args;
  std::optional<std::chrono::seconds> timeout;  // none: no limit (a stream only)
  AnswerKind kind = AnswerKind::Typed;
  std::optional<std::string> cwd;
  std::optional<std::string> stdin;
  friend bool operator==(const VerbRequest&, const VerbRequest&) = default;
};

ToolRun tool_run(CliTool tool, VerbRequest request);
StreamRun stream_run(CliTool tool, VerbRequest request, OneShotReceiver cancel = {});

// Where the tool's own `ui` command opens the workbench, in the tool's words.
enum class OpenWith { Auto, App, Browser };
// The screen a browser sign-in opens on.
enum class LoginScreen { None, Signup, Join };

// What a sign-out covers.
namespace logout_target {
struct Unspecified {};
struct Organization {
  std::string id;
};
struct All {};
}  // namespace logout_target
using LogoutTarget =
    std::variant<logout_target::Unspecified, logout_target::Organization, logout_target::All>;

namespace request {
VerbRequest desktop_hello();
VerbRequest desktop_register(std::string_view app_path, std::string_view app_version,
                             std::uint32_t protocol);
VerbRequest daemon_start();
VerbRequest daemon_stop();
// The two verbs of a session on another machine: the hello, then a start without
// `--prefer-newest`.
VerbRequest remote_hello();
VerbRequest remote_daemon_start();
VerbRequest desktop_agents();
// None: every agent (`--all`); a list: those ids after `--`, even when the list is empty.
VerbRequest stop_agents(const std::optional<std::vector<std::string>>& ids);
VerbRequest desktop_web_link(std::string_view route,
                             const std::optional<std::string>& organization);
VerbRequest desktop_open_with(OpenWith mode);
VerbRequest whoami();
VerbRequest logout(const LogoutTarget& target);
VerbRequest login(const std::optional<std::string>& organization, LoginScreen screen);
VerbRequest update_check(const std::optional<std::string>& channel);
VerbRequest update_stream(const std::optional<std::string>& channel);
VerbRequest self_install(const std::optional<std::string>& from, bool skip_path_setup);
VerbRequest self_status();
VerbRequest self_uninstall();
VerbRequest projects_add(std::string_view path);
VerbRequest init_in_folder(std::string_view folder);
VerbRequest desktop_track(std::string events);
VerbRequest switch_telemetry(bool enable);
VerbRequest desktop_notifications();
}  // namespace request

template <class T>
using ReplyTask = Task<std::expected<T, CliError>>;
using DoneTask = Task<std::expected<void, CliError>>;
// A stream's end: the exit status and standard error; what they mean is the caller's to judge.
using StreamTask = Task<std::expected<CliOutput, CliError>>;

template <class Event>
using EventHandler = std::function<Flow(Event)>;

ReplyTask<DesktopHello> desktop_hello(CliTool tool);
ReplyTask<DesktopRegisterResult> desktop_register(CliTool tool, std::string app_path,
                                                  std::string app_version, std::uint32_t protocol);
ReplyTask<DaemonStartResult> daemon_start(CliTool tool);
DoneTask daemon_stop(CliTool tool);
ReplyTask<DesktopAgents> desktop_agents(CliTool tool);
ReplyTask<DesktopAgentsStop> stop_agents(CliTool tool, std::optional<std::vector<std::string>> ids);
ReplyTask<WebLink> desktop_web_link(CliTool tool, std::string route,
                                    std::optional<std::string> organization);
DoneTask desktop_open_with(CliTool tool, OpenWith mode);
ReplyTask<Whoami> whoami(CliTool tool);
ReplyTask<LogoutResult> logout(CliTool tool, LogoutTarget target);
// Firing `cancel` kills the tool and ends the run with `Cancelled`.
StreamTask login(CliTool tool, std::optional<std::string> organization, LoginScreen screen,
                 OneShotReceiver cancel, EventHandler<LoginEvent> handler);
ReplyTask<UpdateCheck> update_check(CliTool tool, std::optional<std::string> channel);
StreamTask update_stream(CliTool tool, std::optional<std::string> channel,
                         EventHandler<UpdateEvent> handler);
// A `from` path that is not UTF-8 fails with `Io` before anything runs.
ReplyTask<SelfInstallResult> self_install(CliTool tool, std::optional<std::filesystem::path> from,
                                          bool skip_path_setup);
ReplyTask<SelfStatus> self_status(CliTool tool);
ReplyTask<SelfUninstallResult> self_uninstall(CliTool tool);
ReplyTask<ProjectAdded> projects_add(CliTool tool, std::string path);
DoneTask init_in_folder(CliTool tool, std::string folder);
// `events`: one JSON object per line, written to the tool's standard input.
ReplyTask<TrackResult> desktop_track(CliTool tool, std::string events);
ReplyTask<TelemetrySummary> switch_telemetry(CliTool tool, bool enable);
// No time limit: it lasts until the tool ends it or the caller drops it.
StreamTask desktop_notifications(CliTool tool, EventHandler<NotificationEvent> handler);

}  // namespace tessellon::cli
