#pragma once
// The update notices and the rule that picks the one to show for an update status. Plain values:
// `show_update_notice` applies the rule under the lock and shows what it built.

#include <optional>
#include <string>
#include <string_view>

#include "shell/core/agents_types.hpp"
#include "shell/core/notice_types.hpp"
#include "shell/core/update_types.hpp"

namespace tessellon::shell {

// An update notice: no progress bar, info tone, no desktop notification, kind update, no stage.
Notice make_update_notice(std::string title, std::optional<std::string> body,
                          std::optional<NoticeLink> link);

// Trimmed, and at most 600 characters plus "…".
std::string shorten_notice_text(std::string_view text);

Notice download_notice(const std::string& version, std::uint8_t percent);
Notice available_notice(const std::string& version);
Notice ready_notice(const std::string& version);
Notice download_failed_notice(const std::string& version, std::string_view message);
// A downloaded build that could not replace the app's file; it stands in for the ready notice.
Notice install_failed_notice(const std::string& version, std::string_view message);
Notice checking_notice();
Notice not_configured_notice();
Notice up_to_date_notice(std::string_view app_version);
Notice check_failed_notice(std::string_view message);

// The notice that ends a check the user asked for; none means "show the update notice".
std::optional<Notice> end_of_check_notice(const UpdateStatus& status, std::string_view app_version);

// The hold is Restart for version v and the status Ready(v).
bool hold_matches_ready(const std::optional<AgentsHold>& hold, const UpdateStatus& status);

// What `show_update_notice` does for the current state.
struct UpdateNoticePlan {
  bool hold_keeps_its_notice = false;  // stop here: the agents hold's notice stays
  bool end_restart_hold = false;
  std::optional<Notice> notice;  // the offer to show
  bool withdraw = false;         // the current notice is an update notice that no longer applies
};
UpdateNoticePlan plan_update_notice(const std::optional<AgentsHold>& hold,
                                    const UpdateStatus& status, bool restart_reminder,
                                    const std::optional<DismissedUpdateNotice>& dismissed,
                                    const std::optional<Notice>& current);

}  // namespace tessellon::shell
