/*
 * Turns a page's call, a command name with arguments, into work on the shell and an answer to the
 * page. dispatch_command resolves the name, reads the arguments and applies the window rule, then
 * picks one of three routes by the command's class. Started commands are answered first and then
 * spawned as detached tasks; awaited ones hand the reply to their task; the rest run to the end in
 * run_body, which answers before it returns. The shell handle is shared by all three routes, and
 * the reply is moved only on the awaited one.
 */
#include "app/command_dispatch.hpp"

#include <fmt/format.h>

#include "app/awaited_call.hpp"
#include "ipc/command_call.hpp"
#include "runtime/main_thread.hpp"
#include "runtime/task.hpp"
#include "shell/accounts/sign_in.hpp"
#include "shell/agents/agents_commands.hpp"
#include "shell/core/page_state.hpp"
#include "shell/folders/project_folders.hpp"
#include "shell/menu/menu_events.hpp"
#include "shell/menu/notice_command.hpp"
#include "shell/navigation/agents_peer.hpp"
#include "shell/navigation/boot_peer.hpp"
#include "shell/navigation/connections_peer.hpp"
#include "shell/navigation/folders_peer.hpp"
#include "shell/navigation/updates_peer.hpp"
#include "shell/settings/settings_commands.hpp"
#include "util/logging.hpp"

namespace tessellon::app {
namespace {

using ipc::Command;

// Bodies that stand today; the others answer as a service that is not there yet: null.
void run_body(const shell::ShellRef& shell, platform::WindowSet& windows, Command command,
              const ipc::CommandArgs& args, const std::string& window,
              const platform::CallReply& reply) {
  switch (command) {
    case Command::PageState: {
      // A plain static is enough because dispatch stays on the main thread. It limits the log line
      // to the first pull by the "main" window in the life of the process.
      static bool first_pull_logged = false;
      if (window == "main" && !first_pull_logged) {
        first_pull_logged = true;
        logging::get("tessellon_desktop_lib::shell")->info("main pulled its first page state");
      }
      const shell::PageState state = shell::build_page_state(*shell, window);
      // The state is serialised to text and parsed back because the reply takes a JSON value. A
      // parse failure reaches the page as a rejection.
      auto json = util::parse_json(shell::page_state_json(state));
      if (!json) {
        reply.reject(json.error());
        return;
      }
      reply.resolve(*json);
      return;
    }
    case Command::DismissNotice:
      shell::dismiss_notice(shell);
      break;
    case Command::FitNotice:
      // The argument is dereferenced with no check here, as are the link, patch and id below. This
      // relies on read_command_args refusing a call that lacks a field its command needs.
      shell::fit_notice(shell, *args.height);
      break;
    case Command::NoticeAction:
      shell::run_notice_action(shell);
      break;
    case Command::ShowLogs:
      // A failure returns at once, since falling out of the switch would reach the shared null
      // answer and settle the call a second time.
      if (auto opened = shell::open_log_folder(*shell); !opened) {
        reply.reject(opened.error());
        return;
      }
      break;
    case Command::CloseSettings:
      windows.close("settings");
      break;
    case Command::OpenLink:
      if (auto opened = shell::open_link(*shell, *args.link); !opened) {
        reply.reject(opened.error());
        return;
      }
      break;
    case Command::UpdateSettings:
      shell::update_settings(shell, *args.patch);
      break;
    case Command::CloseAgents:
      shell::close_agents_window(*shell);
      break;
    case Command::StopAgent:
      shell::stop_agent(shell, *args.id);
      break;
    case Command::StopAllAgents:
      shell::stop_all_agents(shell);
      break;
    case Command::ShowAgent:
      shell::show_agent_dock(shell, *args.id);
      break;
    case Command::RestartToUpdate:
      shell::restart_into_update(shell);
      break;
    default:
      break;
  }
  // The shared success answer for each case that leaves the switch by break, including the
  // default.
  reply.resolve(nullptr);
}

// The tasks of the started commands that stand today; the others do nothing yet.
void start_task(const shell::ShellRef& shell, Command command, const ipc::CommandArgs& args) {
  // The spawned tasks run on the shell's executor, not inside this call, so nothing here waits for
  // them or sees their result.
  const Executor ex = shell->app.executor;
  switch (command) {
    case Command::RetryBoot:
    case Command::UpdateCli:
      // Boot updates a tool that is too old itself.
      spawn_detached(ex, shell::run_boot(shell));
      break;
    case Command::WelcomeContinue:
      // A missing add_to_path counts as false, so the choice is made only when the page sends it.
      spawn_detached(ex, shell::welcome_continue(shell, args.add_to_path.value_or(false)));
      break;
    case Command::Repair:
      spawn_detached(ex, shell::repair(shell));
      break;
    case Command::RestartService:
      spawn_detached(ex, shell::restart_service(shell));
      break;
    case Command::CheckForUpdates:
      spawn_detached(ex, shell::check_for_updates(shell));
      break;
    case Command::DownloadUpdate:
      spawn_detached(ex, shell::download_update(shell));
      break;
    case Command::UpdateApp:
      spawn_detached(ex, shell::update_app(shell));
      break;
    case Command::Connect:
      spawn_detached(ex, shell::connect_to(shell, *args.id));
      break;
    case Command::RetryConnection:
      spawn_detached(ex, shell::retry_last_connection(shell));
      break;
    case Command::OpenFolder:
      spawn_detached(ex, shell::choose_folder(shell));
      break;
    case Command::InitFolder:
      spawn_detached(ex, shell::init_folder(shell));
      break;
    case Command::SkipOpenFolder:
      spawn_detached(ex, shell::skip_open_folder(shell));
      break;
    case Command::SignIn:
      // The click is recorded before the spawn, so it counts whether or not the sign-in succeeds.
      shell::record_usage(*shell, telemetry::CtaClicked{telemetry::CtaKind::SignIn,
                                                         telemetry::CtaPlacement::StatusRetry});
      spawn_detached(ex, shell::retry_sign_in(shell));
      break;
    case Command::CancelSignIn:
      spawn_detached(ex, shell::cancel_sign_in(shell));
      break;
    default:
      break;
  }
}

// The tasks of the awaited commands; each answers the call when it ends.
void start_awaited(const shell::ShellRef& shell, Command command, const ipc::CommandArgs& args,
                   platform::CallReply reply) {
  switch (command) {
    case Command::SetTelemetry:
      // The task takes its own copy of the shell handle and owns the reply from here on, so both
      // outlive this function. The caller must not use the reply afterwards.
      spawn_detached(shell->app.executor, set_telemetry_call(shell, *args.enabled, std::move(reply)));
      return;
    default:
      // A command classed as awaited but given no case above is rejected by name, so the page's
      // call does not stay pending.
      reply.reject(fmt::format("command {} has no task", ipc::command_name(command)));
      return;
  }
}

}  // namespace

// The order of the checks decides what the page sees: an unknown name or bad arguments are
// rejected even from a window the command does not act for.
void dispatch_command(const shell::ShellRef& shell, platform::WindowSet& windows,
                      platform::PageCall call, platform::CallReply reply) {
  const auto command = ipc::command_from_name(call.command);
  if (!command) {
    reply.reject(fmt::format("command {} not found", call.command));
    return;
  }
  auto args = ipc::read_command_args(*command, call.args);
  if (!args) {
    reply.reject(args.error());
    return;
  }
  // A call from the wrong window is not an error to the page: it gets null, as a success would,
  // and nothing runs.
  if (!ipc::acts_for_window(*command, call.window)) {
    reply.resolve(nullptr);
    return;
  }
  // Started commands answer before their work; their tasks report through page states.
  if (ipc::command_class(*command) == ipc::CommandClass::Started) {
    reply.resolve(nullptr);
    start_task(shell, *command, *args);
    return;
  }
  // Awaited commands answer when their task ends, on the main thread like every answer.
  if (ipc::command_class(*command) == ipc::CommandClass::Awaited) {
    start_awaited(shell, *command, *args, std::move(reply));
    return;
  }
  // Passed by reference, not moved, because run_body settles the reply before returning.
  run_body(shell, windows, *command, *args, call.window, reply);
}

}  // namespace tessellon::app
