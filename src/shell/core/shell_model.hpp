#pragma once
// The shell's data behind the lock "shell state": what it shows and knows. Most fields belong to
// the feature named in their group; everyone reads and writes them under that lock only.

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/hello_reply.hpp"
#include "shell/core/account_types.hpp"
#include "shell/core/agents_types.hpp"
#include "shell/core/connection_types.hpp"
#include "shell/core/main_requests.hpp"
#include "shell/core/navigation_state.hpp"
#include "shell/core/notice_types.hpp"
#include "shell/core/pending_sign_in.hpp"
#include "shell/core/update_types.hpp"
#include "shell/core/view.hpp"

namespace tessellon::shell {

using MonoTime = std::chrono::steady_clock::time_point;
inline MonoTime mono_now() {
  return std::chrono::steady_clock::now();
}
using WallTime = std::chrono::system_clock::time_point;

enum class BootPhase { NotStarted, Running, Failed, Ready };

// A `tessellon://` link that arrived before boot was ready, with its sender; the links feature
// defines it.
struct QueuedLink;

struct ServiceReplaceAttempts {
  std::uint32_t count = 0;
  std::optional<MonoTime> last;
};

struct ShellModel {
  // Boot.
  BootPhase boot_phase = BootPhase::NotStarted;
  bool services_started = false;

  // What `main` shows.
  MainSpace main_space = MainSpace::ShellPage;
  View main_view = view::Blank{};
  double zoom = 1.0;
  std::vector<std::shared_ptr<const QueuedLink>> link_queue;
  // The route the workbench's entry page leads to once loaded, and the request it belongs to
  // (which waits until the route starts loading).
  std::optional<std::string> pending_local_route;
  std::optional<std::uint64_t> pending_local_request;
  MainAsk pending_local_ask;
  // Requests for `main` that wait on the service, the tool or a connection before they navigate
  // (This machine's workbench, the hosted workspace, another machine's): one navigates only while
  // it is the newest.
  MainRequests main_requests;
  std::optional<std::string> local_workbench_path;
  bool agent_dock_pending = false;
  std::optional<std::string> hosted_path;
  std::optional<std::string> hosted_organisation;

  // The notice window.
  std::optional<Notice> current_notice;
  // Notices the user must see that gave way to another or were replaced unseen, the next first.
  std::deque<Notice> waiting_notices;
  std::uint64_t notice_generation = 0;
  bool notice_window_shown = false;
  std::optional<double> notice_measured_height;
  std::set<std::string> notified_notice_texts;
  std::optional<DismissedUpdateNotice> dismissed_update_notice;
  std::optional<std::string> updated_notice_pending;
  std::optional<std::string> deferred_updated_version;
  std::optional<std::string> changelog_url;

  // The tool and the local service.
  std::optional<cli::DesktopHello> cached_hello;
  std::optional<std::string> local_service_origin;
  std::optional<std::string> service_running_version;
  std::uint32_t service_misses = 0;  // checks in a row that found the service silent
  ServiceReplaceAttempts service_replace_attempts;
  std::optional<MonoTime> last_focus_health_check;

  // Updates.
  UpdateStatus update_status = update_status::UpToDate{};
  std::optional<AvailableUpdate> available_update;
  std::optional<DownloadedUpdate> downloaded_update;
  std::optional<WallTime> last_update_check;
  bool update_working = false;          // a check holds the update-check gate
  bool automatic_checks = false;        // the update timer has turned automatic checks on
  bool restart_reminder_shown = false;  // a focus reminder for a ready build waits for the check
  std::optional<bool> prerelease_channel;
  bool user_update_request = false;  // the user asked for the running check or download
  UpdateTiming update_timing;
  // The window preference waiting to be handed to the tool, and whether a hand-over runs.
  std::optional<UiOpen> ui_preference_waiting;
  bool ui_preference_handing = false;

  // The agents hold and the agents window.
  std::optional<AgentsHold> agents_hold;
  std::optional<AgentsHold> agents_window_hold;
  std::vector<RunningAgent> running_agents;
  std::map<std::string, AgentState> agent_states;
  std::vector<std::string> unstopped_agent_ids;
  std::optional<std::string> agents_error;
  std::optional<MonoTime> last_stop_at;
  bool agents_window_opened = false;
  bool stopping_all = false;
  bool confirming_all = false;
  std::uint32_t open_terminals = 0;
  bool hold_loop_running = false;

  // Accounts.
  std::vector<Organisation> organisations;
  std::optional<PendingSignIn> pending_sign_in;
  std::optional<SignInRequest> last_sign_in_request;
  std::uint64_t sign_in_counter = 0;
  // The last sign-in a re-check landed before its tool run reported; that run's end is no cancel.
  std::uint64_t sign_in_landed_early = 0;
  std::optional<MonoTime> last_sign_in_recheck;
  std::optional<MonoTime> last_account_refresh;

  // Folders.
  std::optional<std::filesystem::path> chosen_folder;

  // Connections to other machines.
  std::optional<RemoteConnection> remote_connection;
  std::optional<std::string> connecting_id;
  bool connecting = false;
  // The request for `main` the running attempt answers: the one that started it, or a newer one
  // that asked for the same machine while it ran.
  std::uint64_t connect_request = 0;
  MainAsk connect_ask;
  std::uint32_t reconnect_count = 0;
  std::optional<std::string> distant_path;
  // The context epoch; the same counter as `Shell::context_epoch` (see bump_context_epoch).
  std::uint64_t epoch = 0;
  std::map<std::string, ConnectionStatus> connection_statuses;
  std::map<std::string, std::uint64_t> running_checks;
  std::uint64_t check_generation = 0;

  // The first run.
  std::optional<MonoTime> welcome_shown_at;
  std::optional<MonoTime> step_started_at;
  bool install_step_recorded = false;
};

}  // namespace tessellon::shell
