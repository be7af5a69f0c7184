/*
 * Builds the update notices as plain values and decides which one fits the current state, without
 * locks or side effects. Each builder starts from make_update_notice and adds a stage, a tone or a
 * desktop notification. The stage is what links the parts: plan_update_notice compares it with the
 * dismissed notice to hold back an offer, and reads it from the current notice to tell whether
 * that one is out of date. Messages from failures pass through shorten_notice_text on their way
 * into a notice.
 */
#include "shell/updates/update_notice_texts.hpp"

#include <fmt/format.h>

#include "shell/core/maker_links.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tessellon::shell {
namespace {

constexpr std::size_t kNoticeTextLimit = 600;

// For the visible text only; the link of the notice keeps the full address.
std::string_view without_scheme(std::string_view url) {
  const auto at = url.find("://");
  return at == std::string_view::npos ? url : url.substr(at + 3);
}

}  // namespace

Notice make_update_notice(std::string title, std::optional<std::string> body,
                          std::optional<NoticeLink> link) {
  Notice notice;
  notice.title = std::move(title);
  notice.body = std::move(body);
  notice.link = std::move(link);
  notice.update = true;
  return notice;
}

// Walks the bytes, counts those that start a character and remembers where character 601 would
// begin. With 700 characters the first 600 are kept, trailing blanks are dropped and "…" is added.
std::string shorten_notice_text(std::string_view text) {
  text = util::trim(text);
  // Count characters, not bytes.
  std::size_t count = 0;
  // Stays at the full size unless a character beyond the limit is met, so a text of exactly 600
  // characters comes back whole.
  std::size_t cut = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted: "é" takes two bytes but
    // counts once. It also means the cut falls on the start of a character, not inside one.
    if ((byte & 0xC0) == 0x80) continue;
    if (count == kNoticeTextLimit) {
      cut = i;
      break;
    }
    ++count;
  }
  if (cut == text.size()) return std::string(text);
  std::string_view head = text.substr(0, cut);
  while (!head.empty() && util::trim(head.substr(head.size() - 1)).empty()) head.remove_suffix(1);
  return std::string(head) + "…";
}

Notice download_notice(const std::string& version, std::uint8_t percent) {
  Notice n = make_update_notice(
      "Downloading update",
      fmt::format("Tessellon {} is downloading. You’ll be asked to restart when it’s ready.",
                  version),
      std::nullopt);
  // Has a progress bar but no stage; plan_update_notice recognises a leftover download notice by
  // that pair.
  n.has_progress = true;
  n.progress = percent;
  n.notify = true;
  return n;
}

Notice available_notice(const std::string& version) {
  Notice n = make_update_notice("Update available",
                                fmt::format("Tessellon {} is ready to download.", version),
                                NoticeLink{"Download", notice_action::Download{}});
  // The stage lets a dismissal be matched to this kind of offer.
  n.stage = NoticeStage::Available;
  n.notify = true;
  return n;
}

Notice ready_notice(const std::string& version) {
  Notice n = make_update_notice(
      "Restart to update",
      fmt::format("Tessellon {} is ready. It installs when you restart, or when you quit.",
                  version),
      NoticeLink{"Restart now", notice_action::Restart{}});
  n.stage = NoticeStage::Ready;
  n.notify = true;
  return n;
}

Notice download_failed_notice(const std::string& version, std::string_view message) {
  // Only the message is shortened, so the version and the fixed words stay whole however long the
  // error is.
  Notice n = make_update_notice(
      "Update failed",
      fmt::format("Tessellon {} couldn’t be downloaded: {}", version, shorten_notice_text(message)),
      NoticeLink{"Try again", notice_action::Download{}});
  n.stage = NoticeStage::Failed;
  n.danger = true;
  n.notify = true;
  return n;
}

// Differs from a failed download in having no link and no desktop notification, but shares its
// Failed stage, so plan_update_notice withdraws it in the same way.
Notice install_failed_notice(const std::string& version, std::string_view message) {
  Notice n = make_update_notice(
      "Update not installed",
      fmt::format("Tessellon {} couldn’t be installed: {}", version, shorten_notice_text(message)),
      std::nullopt);
  n.stage = NoticeStage::Failed;
  n.danger = true;
  return n;
}

// With neither a stage nor a progress bar, this notice is not withdrawn by plan_update_notice;
// another notice or an explicit clear has to replace it.
Notice checking_notice() {
  return make_update_notice("Checking for updates…", "Looking for a newer version of Tessellon.",
                            std::nullopt);
}

Notice not_configured_notice() {
  return make_update_notice(
      "Updates unavailable",
      fmt::format("This build can’t update itself. Get new versions from {}.",
                  without_scheme(kDownloadUrl)),
      NoticeLink{"Open downloads", notice_action::OpenUrl{std::string(kDownloadUrl)}});
}

Notice up_to_date_notice(std::string_view app_version) {
  return make_update_notice("No updates available",
                            fmt::format("Tessellon {} is the latest version.", app_version),
                            std::nullopt);
}

Notice check_failed_notice(std::string_view message) {
  Notice n = make_update_notice("Couldn’t check for updates", shorten_notice_text(message),
                                NoticeLink{"Try again", notice_action::Retry{}});
  n.danger = true;
  return n;
}

std::optional<Notice> end_of_check_notice(const UpdateStatus& status,
                                          std::string_view app_version) {
  if (std::holds_alternative<update_status::NotConfigured>(status)) return not_configured_notice();
  if (std::holds_alternative<update_status::UpToDate>(status)) {
    return up_to_date_notice(app_version);
  }
  if (const auto* failed = std::get_if<update_status::Failed>(&status)) {
    return check_failed_notice(failed->message);
  }
  // Other statuses, such as Available or Ready, are left to the update notice.
  return std::nullopt;
}

// The versions must be equal too: a Restart hold for 1.4 does not match Ready 1.5.
bool hold_matches_ready(const std::optional<AgentsHold>& hold, const UpdateStatus& status) {
  if (!hold) return false;
  const auto* restart = std::get_if<agents_hold::Restart>(&*hold);
  const auto* ready = std::get_if<update_status::Ready>(&status);
  return restart && ready && restart->version == ready->version;
}

// Decides in order: a matching hold ends the matter, a Restart hold that no longer matches is
// marked for ending, an offer is chosen from the status and dropped if dismissed, and last the
// current notice is tested for being out of date.
UpdateNoticePlan plan_update_notice(const std::optional<AgentsHold>& hold,
                                    const UpdateStatus& status, bool restart_reminder,
                                    const std::optional<DismissedUpdateNotice>& dismissed,
                                    const std::optional<Notice>& current) {
  UpdateNoticePlan plan;
  if (hold && hold_matches_ready(hold, status)) {
    // Returns with the other fields at their defaults, so nothing is offered or withdrawn.
    plan.hold_keeps_its_notice = true;
    return plan;
  }
  // A matching Restart hold has returned above, so one found here is for another version or for a
  // status that is no longer Ready. Holds of other kinds stay.
  plan.end_restart_hold = hold && std::holds_alternative<agents_hold::Restart>(*hold);

  std::optional<Notice> offer;
  if (const auto* a = std::get_if<update_status::Available>(&status)) {
    offer = available_notice(a->version);
  } else if (const auto* r = std::get_if<update_status::Ready>(&status)) {
    // While the restart reminder is showing, the ready offer is held back so as not to replace it.
    if (!restart_reminder) offer = ready_notice(r->version);
  } else if (const auto* f = std::get_if<update_status::DownloadFailed>(&status)) {
    offer = download_failed_notice(f->version, f->message);
  }
  // Stage and version must both match. Dismissing Available 1.5 hides neither Ready 1.5 nor
  // Available 1.6.
  if (offer && dismissed && offer->stage == dismissed->stage) {
    const std::string* version = nullptr;
    // The status holds one alternative, so at most one of these tests sets the pointer.
    if (const auto* a = std::get_if<update_status::Available>(&status)) version = &a->version;
    if (const auto* r = std::get_if<update_status::Ready>(&status)) version = &r->version;
    if (const auto* f = std::get_if<update_status::DownloadFailed>(&status)) version = &f->version;
    if (version && dismissed->version == *version) offer.reset();
  }
  plan.notice = std::move(offer);

  if (current) {
    const auto stage = current->stage;
    // These stages belong to offers tied to a status, so they count as out of date whatever the
    // status is now; the caller acts on it only when there is no new offer to take their place.
    const bool offer_stage = stage == NoticeStage::Available || stage == NoticeStage::Ready ||
                             stage == NoticeStage::Failed || stage == NoticeStage::AgentsRunning;
    // A progress bar is kept only while the status is Downloading; after that it would stand still
    // on screen.
    const bool stale_progress = (!stage || stage == NoticeStage::FinishUpdating) &&
                                current->has_progress &&
                                !std::holds_alternative<update_status::Downloading>(status);
    plan.withdraw = offer_stage || stale_progress;
  }
  return plan;
}

}  // namespace tessellon::shell
