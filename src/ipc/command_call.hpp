#pragma once
// The app's 29 page commands: their names, classes, window rule and argument reading.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/settings.hpp"
#include "util/json_reader.hpp"

namespace tessellon::ipc {

enum class Command {
  CancelSignIn,
  CheckForUpdates,
  CloseAgents,
  CloseSettings,
  Connect,
  DismissNotice,
  DownloadUpdate,
  FitNotice,
  InitFolder,
  NoticeAction,
  OpenFolder,
  OpenLink,
  PageState,
  Repair,
  RestartService,
  RestartToUpdate,
  RetryBoot,
  RetryConnection,
  SetTelemetry,
  ShowAgent,
  ShowLogs,
  SignIn,
  SkipOpenFolder,
  StopAgent,
  StopAllAgents,
  UpdateApp,
  UpdateCli,
  UpdateSettings,
  WelcomeContinue,
};

// Synchronous: runs where the message arrives, answered with its result. Started: runs as a task,
// answered with null at once. Awaited: runs as a task, answered when it ends.
enum class CommandClass { Synchronous, Started, Awaited };

// Exact, case-sensitive match; none for any other name.
std::optional<Command> command_from_name(std::string_view name);
std::string_view command_name(Command command);
CommandClass command_class(Command command);

// The named arguments of one call; each command reads only its own.
struct CommandArgs {
  std::optional<std::string> id;
  std::optional<std::string> link;
  std::optional<bool> enabled;
  std::optional<double> height;
  std::optional<shell::SettingsPatch> patch;
  std::optional<bool> add_to_path;
};

// Reads the arguments `command` takes from the call's JSON object. A missing argument or one of
// the wrong JSON type fails with "invalid args `{key}` for command `{name}`: {why}".
std::expected<CommandArgs, std::string> read_command_args(Command command, const util::Json& args);

// Whether the command acts when called from the window `label`: `fit_notice` only from `notice`,
// the three agent commands only from `agents`, every other command from anywhere. Applied after
// the arguments are read.
bool acts_for_window(Command command, std::string_view label);

}  // namespace tessellon::ipc
