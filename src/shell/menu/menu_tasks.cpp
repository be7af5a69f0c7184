/*
 * Runs the menu items that have to wait for a tool, a dialog or another part of the shell. Most
 * tasks take shared ownership of the shell and await one function of the accounts, connections,
 * folders or settings code, marking the menu as the origin where that function asks for it. The
 * command-line item has a real branch: it asks the tool for its status, then installs or
 * uninstalls, reports through a dialog and has the menu label refreshed.
 */
#include "shell/menu/menu_tasks.hpp"

#include <algorithm>
#include <utility>

#include "cli/cli_error.hpp"
#include "cli/verbs.hpp"
#include "shell/accounts/menu_peer.hpp"
#include "shell/core/app_exit.hpp"
#include "shell/core/dialog_host.hpp"
#include "shell/navigation/accounts_peer.hpp"
#include "shell/navigation/connections_peer.hpp"
#include "shell/navigation/folders_peer.hpp"
#include "shell/navigation/hosted_handoff.hpp"
#include "shell/settings/settings_commands.hpp"

namespace tessellon::shell {
namespace {

namespace text = cli_command_text;

Task<void> install_command(ShellRef shell, cli::CliTool tool) {
  std::optional<std::filesystem::path> from;
  auto installed = co_await cli::self_install(std::move(tool), std::move(from), false);
  if (installed) {
    // A hint from the tool takes precedence; the built-in text is used only when the tool sends
    // none.
    std::string hint = installed->hint.value_or(std::string(text::kInstalledHint));
    co_await show_message(*shell, std::string(text::kInstalledTitle), std::move(hint));
  } else {
    std::string failure = cli::cli_error_text(installed.error());
    co_await show_message(*shell, std::string(text::kInstallFailedTitle), std::move(failure));
  }
  // Reached after success and failure alike, once the message has been awaited, so the label
  // follows what the tool then reports and not what this task assumes.
  spawn_cli_menu_refresh(shell);
}

Task<void> uninstall_command(ShellRef shell, cli::CliTool tool) {
  const bool confirmed = co_await ask(*shell, std::string(text::kUninstallTitle),
                                               std::string(text::kUninstallMessage),
                                               std::string(text::kUninstallButton));
  // A refusal has changed nothing, so it also skips the label refresh.
  if (!confirmed) co_return;
  auto removed = co_await cli::self_uninstall(std::move(tool));
  if (removed) {
    request_app_exit(*shell, 0);
  } else {
    std::string failure = cli::cli_error_text(removed.error());
    co_await show_message(*shell, std::string(text::kUninstallFailedTitle), std::move(failure));
  }
  spawn_cli_menu_refresh(shell);
}

}  // namespace

Task<void> menu_sign_in_task(ShellRef shell) {
  record_usage(*shell,
               telemetry::CtaClicked{telemetry::CtaKind::SignIn, telemetry::CtaPlacement::AppMenu});
  // Left empty: the menu item asks for a sign-in without naming an organisation.
  std::optional<std::string> organisation;
  co_await run_sign_in(shell, std::move(organisation), LoginScreen::None, SignInVia::AppMenu);
}

// The `false` keeps the page's organisation out of it: a missing id then stands for the only
// sign-in there is, whatever page is showing.
Task<void> menu_sign_out_task_impl(ShellRef shell, std::optional<std::string> organisation) {
  co_await run_sign_out(shell, std::move(organisation), false, SignOutVia::AppMenu);
}

Task<void> menu_sign_out_all_task(ShellRef shell) {
  co_await run_sign_out_all(shell, SignOutVia::AppMenu);
}

Task<void> menu_connect_task_impl(ShellRef shell, std::string connection) {
  co_await connect_to(shell, std::move(connection));
}

Task<void> menu_open_folder_task(ShellRef shell) {
  co_await choose_folder(shell);
}

Task<void> menu_space_local_task(ShellRef shell) {
  co_await show_current_workbench(shell, telemetry::SpaceVia::Menu);
}

Task<void> menu_manage_connections_task(ShellRef shell) {
  co_await open_connection_settings(shell, main_ask::User{});
}

// Not a coroutine itself: it hands its shell reference on and returns the task of
// check_for_updates for the caller to await.
Task<void> menu_check_updates_task(ShellRef shell) {
  return check_for_updates(std::move(shell));
}

Task<void> menu_show_logs_task_impl(ShellRef shell, std::string text) {
  co_await show_message(*shell, std::string(kShowLogsTitle), std::move(text));
}

Task<void> menu_cli_command_task(ShellRef shell) {
  auto tool = cli_tool(*shell);
  if (!tool) co_return;
  // self_status takes the tool by move, so a copy is set aside first for the install or uninstall
  // that follows.
  cli::CliTool located = *tool;
  // A status that cannot be had leads to the install: installing over a copy is harmless,
  // while the removal quits the app.
  auto status = co_await cli::self_status(std::move(*tool));
  if (status && cli::managed_on_path(*status)) {
    co_await uninstall_command(shell, std::move(located));
  } else {
    co_await install_command(shell, std::move(located));
  }
}

}  // namespace tessellon::shell
