#pragma once
// What the shell core calls in sign-in and sign-out, folders and connections to other machines.
// Until the connections land, their tasks end without changing what the app shows and report no
// success; the pure helpers are complete.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "cli/tool.hpp"
#include "runtime/task.hpp"
#include "shell/account_types.hpp"
#include "shell/project_folders.hpp"
#include "shell/shell.hpp"
#include "telemetry/usage_event.hpp"
#include "shell/view.hpp"

namespace tessellon::shell {

using telemetry::SignInVia;
using telemetry::SignOutVia;

// Sign-in and sign-out (sign_in.hpp, sign_out.hpp).

// Remembers the request as the one "Try again" repeats, then runs the browser sign-in and
// returns when it has ended. While one runs, only shows its page again.
Task<void> run_sign_in(ShellRef shell, std::optional<std::string> organisation, LoginScreen screen,
                       SignInVia via);
// Checks with the tool whether the pending browser sign-in has landed and finishes it. With
// `throttled` (focus on `main`) it does nothing within 2 s of the previous re-check.
Task<void> recheck_pending_sign_in(ShellRef shell, bool throttled = false);

namespace sign_out_target {
struct Unspecified {
  friend bool operator==(const Unspecified&, const Unspecified&) = default;
};
struct Organisation {
  std::string id;
  friend bool operator==(const Organisation&, const Organisation&) = default;
};
struct All {
  friend bool operator==(const All&, const All&) = default;
};
}  // namespace sign_out_target
using SignOutTarget =
    std::variant<sign_out_target::Unspecified, sign_out_target::Organisation, sign_out_target::All>;
// Signs out of every organisation, after a confirmation (the menu's "All Organisations…").
Task<void> run_sign_out_all(ShellRef shell, SignOutVia via);

// Signs out after a confirmation. An organisation id names one sign-in; none means the page's
// organisation (with `use_page_organisation`) or the only sign-in there is.
Task<void> run_sign_out(ShellRef shell, std::optional<std::string> organisation,
                        bool use_page_organisation, SignOutVia via);
// The same with the whole target, which can also be every sign-in.
Task<void> run_sign_out(ShellRef shell, SignOutTarget target, bool use_page_organisation,
                        SignOutVia via);

// Folders (project_folders.hpp).

// Opens the folder chooser; a chosen folder is remembered and added. Cancelling changes nothing.
Task<void> choose_folder(ShellRef shell);
// The folder's last path component, else the whole path, as text.
std::string folder_display_name(std::string_view folder);
void show_open_folder_page(const ShellRef& shell, OpenFolderState state, std::string folder_name,
                           std::optional<std::string> message);

// Connections to other machines.

// "local" is This machine.
Task<void> connect_to(ShellRef shell, std::string connection_id);
Task<void> retry_last_connection(ShellRef shell);
Task<void> open_connection_settings(ShellRef shell);
Task<void> show_distant_workbench(ShellRef shell, std::optional<std::string> path);
Task<void> check_connection(ShellRef shell, std::string connection_id);
// Tells the workbench page in `main` the saved connections and the active one.
void tell_page_connections(const ShellRef& shell);
// `main_page` of "nav", or 255 when the page key marks a page that is no workbench.
std::uint8_t main_page_kind(Shell& shell);
// The current remote connection's id, else the id being connected, else none.
std::optional<std::string> active_connection_id(Shell& shell);
// TESSELLON_DESKTOP_SSH when set and not empty, else "ssh".
std::string ssh_program();
cli::CliTool ssh_route(std::string program, std::string target);

}  // namespace tessellon::shell
