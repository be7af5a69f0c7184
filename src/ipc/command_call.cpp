/*
 * Turns a page call's command name and JSON arguments into typed values. One table, laid out in
 * enumerator order, supplies names and classes: a name is found by scanning it, a Command by
 * indexing it. Argument reading is layered: read_command_args() picks the keys, the helpers check
 * presence and JSON type, and the first failure comes back as text naming the key and the command.
 * Nothing here runs a command or keeps state between calls.
 */
#include "ipc/command_call.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace tessellon::ipc {
namespace {

struct CommandInfo {
  Command command;
  std::string_view name;
  CommandClass kind;
};

// Row order must follow the enumerators, because info() uses the enumerator's value as the index:
// Command::Connect is 4, so its row must be at index 4.
constexpr CommandInfo kCommands[] = {
    {Command::CancelSignIn, "cancel_sign_in", CommandClass::Started},
    {Command::CheckForUpdates, "check_for_updates", CommandClass::Started},
    {Command::CloseAgents, "close_agents", CommandClass::Synchronous},
    {Command::CloseSettings, "close_settings", CommandClass::Synchronous},
    {Command::Connect, "connect", CommandClass::Started},
    {Command::DismissNotice, "dismiss_notice", CommandClass::Synchronous},
    {Command::DownloadUpdate, "download_update", CommandClass::Started},
    {Command::FitNotice, "fit_notice", CommandClass::Synchronous},
    {Command::InitFolder, "init_folder", CommandClass::Started},
    {Command::NoticeAction, "notice_action", CommandClass::Synchronous},
    {Command::OpenFolder, "open_folder", CommandClass::Started},
    {Command::OpenLink, "open_link", CommandClass::Synchronous},
    {Command::PageState, "page_state", CommandClass::Synchronous},
    {Command::Repair, "repair", CommandClass::Started},
    {Command::RestartService, "restart_service", CommandClass::Started},
    {Command::RestartToUpdate, "restart_to_update", CommandClass::Synchronous},
    {Command::RetryBoot, "retry_boot", CommandClass::Started},
    {Command::RetryConnection, "retry_connection", CommandClass::Started},
    {Command::SetTelemetry, "set_telemetry", CommandClass::Awaited},
    {Command::ShowAgent, "show_agent", CommandClass::Synchronous},
    {Command::ShowLogs, "show_logs", CommandClass::Synchronous},
    {Command::SignIn, "sign_in", CommandClass::Started},
    {Command::SkipOpenFolder, "skip_open_folder", CommandClass::Started},
    {Command::StopAgent, "stop_agent", CommandClass::Synchronous},
    {Command::StopAllAgents, "stop_all_agents", CommandClass::Synchronous},
    {Command::UpdateApp, "update_app", CommandClass::Started},
    {Command::UpdateCli, "update_cli", CommandClass::Started},
    {Command::UpdateSettings, "update_settings", CommandClass::Synchronous},
    {Command::WelcomeContinue, "welcome_continue", CommandClass::Started},
};

// Evaluated at compile time: if two rows are swapped, the first misplaced one has a value other
// than its index and the build stops. The fixed count has to be raised along with a new row.
constexpr bool indexed_by_command() {
  for (std::size_t i = 0; i < std::size(kCommands); ++i) {
    if (static_cast<std::size_t>(kCommands[i].command) != i) return false;
  }
  return std::size(kCommands) == 29;
}
static_assert(indexed_by_command());

// There is no range check, so the value must be one of the enumerators, such as those
// command_from_name() returns.
const CommandInfo& info(Command command) { return kCommands[static_cast<std::size_t>(command)]; }

std::string arg_error(Command command, std::string_view key, std::string_view why) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, info(command).name, why);
}

std::string_view json_type(const util::Json& value) {
  switch (value.type()) {
    case util::Json::value_t::null: return "null";
    case util::Json::value_t::boolean: return "a boolean";
    case util::Json::value_t::string: return "a string";
    case util::Json::value_t::object: return "an object";
    case util::Json::value_t::array: return "an array";
    case util::Json::value_t::discarded: return "nothing";
    // Integers and floating-point values are separate kinds in the JSON library; an error message
    // calls them all a number.
    default: return "a number";
  }
}

// The value under `key`, or the error for a missing one.
std::expected<const util::Json*, std::string> field(Command command, const util::Json& args,
                                                    std::string_view key) {
  // Tested before the look-up so that null or an array in place of the arguments also yields an
  // error naming the key.
  if (!args.is_object()) return std::unexpected(arg_error(command, key, "the arguments are no object"));
  auto it = args.find(std::string(key));
  if (it == args.end()) {
    // For `connect` without an id the whole text is: invalid args `id` for command `connect`:
    // command connect missing required key id.
    return std::unexpected(
        arg_error(command, key, fmt::format("command {} missing required key {}",
                                            info(command).name, key)));
  }
  return &*it;
}

// Adds a type check to field(). The pointer returned leads into `args`, so it is good only while
// that value lives unchanged; the three readers below copy their value out. A key holding null
// counts as present and fails here, for instance with "expected a string, found null".
template <class Check>
std::expected<const util::Json*, std::string> typed(Command command, const util::Json& args,
                                                    std::string_view key, std::string_view want,
                                                    Check check) {
  auto value = field(command, args, key);
  if (!value) return value;
  if (!check(**value)) {
    return std::unexpected(arg_error(
        command, key, fmt::format("expected {}, found {}", want, json_type(**value))));
  }
  return value;
}

std::expected<std::string, std::string> read_text(Command c, const util::Json& a, std::string_view k) {
  auto v = typed(c, a, k, "a string", [](const util::Json& j) { return j.is_string(); });
  if (!v) return std::unexpected(v.error());
  return (*v)->get<std::string>();
}

std::expected<bool, std::string> read_bool(Command c, const util::Json& a, std::string_view k) {
  auto v = typed(c, a, k, "a boolean", [](const util::Json& j) { return j.is_boolean(); });
  if (!v) return std::unexpected(v.error());
  return (*v)->get<bool>();
}

// Whole numbers pass as well, so 120 comes back as 120.0. The range is not checked here: zero and
// negative values are returned as they are.
std::expected<double, std::string> read_number(Command c, const util::Json& a, std::string_view k) {
  auto v = typed(c, a, k, "a number", [](const util::Json& j) { return j.is_number(); });
  if (!v) return std::unexpected(v.error());
  return (*v)->get<double>();
}

}  // namespace

// A name that check_access() admits can still give none: `plugin:event|listen` has no row in this
// table.
std::optional<Command> command_from_name(std::string_view name) {
  for (const CommandInfo& entry : kCommands) {
    if (entry.name == name) return entry.command;
  }
  return std::nullopt;
}

std::string_view command_name(Command command) { return info(command).name; }
CommandClass command_class(Command command) { return info(command).kind; }

// Fills only the members that the command's case reads and leaves the others empty, so the caller
// must go by the command when it picks a member. Keys that no case asks for are ignored.
std::expected<CommandArgs, std::string> read_command_args(Command command, const util::Json& args) {
  CommandArgs out;
  switch (command) {
    case Command::Connect:
    case Command::StopAgent:
    case Command::ShowAgent: {
      auto id = read_text(command, args, "id");
      if (!id) return std::unexpected(id.error());
      out.id = std::move(*id);
      break;
    }
    case Command::OpenLink: {
      auto link = read_text(command, args, "link");
      if (!link) return std::unexpected(link.error());
      out.link = std::move(*link);
      break;
    }
    case Command::SetTelemetry: {
      auto enabled = read_bool(command, args, "enabled");
      if (!enabled) return std::unexpected(enabled.error());
      out.enabled = *enabled;
      break;
    }
    case Command::FitNotice: {
      auto height = read_number(command, args, "height");
      if (!height) return std::unexpected(height.error());
      out.height = *height;
      break;
    }
    case Command::UpdateSettings: {
      // Two stages: the value must first be an object, then the settings reader judges its
      // contents. That reader's error is wrapped with the key `patch`, so both kinds of failure
      // have the same form.
      auto value = typed(command, args, "patch", "an object",
                         [](const util::Json& j) { return j.is_object(); });
      if (!value) return std::unexpected(value.error());
      auto patch = shell::read_settings_patch(**value);
      if (!patch) return std::unexpected(arg_error(command, "patch", patch.error()));
      out.patch = std::move(*patch);
      break;
    }
    case Command::WelcomeContinue: {
      auto add = read_bool(command, args, "addToPath");
      if (!add) return std::unexpected(add.error());
      out.add_to_path = *add;
      break;
    }
    // The remaining commands take no arguments, so `args` is not looked at and may even be null.
    default:
      break;
  }
  return out;
}

// Narrower than check_access(): `fit_notice` from the app's `main` window passes that check but
// gives false here. A command without a rule gives true for any label, since the window list is
// not consulted.
bool acts_for_window(Command command, std::string_view label) {
  switch (command) {
    case Command::FitNotice: return label == "notice";
    case Command::StopAgent:
    case Command::StopAllAgents:
    case Command::ShowAgent: return label == "agents";
    default: return true;
  }
}

}  // namespace tessellon::ipc
