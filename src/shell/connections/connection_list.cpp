/*
 * Decides whether a new connection may be saved, derives its id from the label, and builds the
 * rows to show. The functions keep no state: callers pass in the saved list, and validation comes
 * before the id, which expects a trimmed label. Ids and rows share one rule, that This machine's
 * id belongs to no saved connection.
 */
#include "shell/connections/connection_list.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "shell/connections/connect_flow.hpp"
#include "shell/connections/ssh_target.hpp"
#include "util/plain_text.hpp"

namespace tessellon::shell {
namespace {

// Limits the slug before any number is added, so a full slug numbered 2 makes an id of 30
// characters.
constexpr std::size_t kMaxSlugChars = 28;

bool id_taken(const std::vector<Connection>& saved, std::string_view id) {
  return id == kThisMachineId || find_connection(saved, id).has_value();
}

// Unicode scalar values of valid UTF-8.
std::size_t char_count(std::string_view text) {
  // Continuation bytes have the form 10xxxxxx and are left out, so "é", two bytes, counts as one.
  return static_cast<std::size_t>(std::ranges::count_if(
      text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

// The first broken rule gives the text. The count comes last, so a bad name or target is reported
// even when the list is full; with 31 saved one more fits, with 32 none does.
std::expected<NewConnection, std::string> validate_new_connection(
    std::string_view label, std::string_view target, std::size_t saved_count) {
  const std::string_view trimmed = util::trim_white_space(label);
  if (trimmed.empty()) return std::unexpected(std::string("Give the connection a name."));
  if (char_count(trimmed) > kMaxLabelChars) {
    return std::unexpected(std::string("A name is at most 60 characters."));
  }
  if (!util::is_short_text(trimmed, kMaxLabelChars)) {
    return std::unexpected(
        std::string("A name can’t hold line breaks or control characters."));
  }
  auto parsed = parse_ssh_target(target);
  if (!parsed) return std::unexpected(std::string(ssh_target_error_text(parsed.error())));
  if (saved_count >= kMaxConnections) {
    return std::unexpected(std::string("Remove a connection before adding another."));
  }
  return NewConnection{std::string(trimmed), std::move(*parsed)};
}

// Each run of other characters becomes one dash, and none leads or trails: "Büro #2" gives
// "b-ro-2".
std::string connection_id_for(std::string_view label, const std::vector<Connection>& saved) {
  std::string slug;
  for (std::size_t i = 0; i < label.size() && slug.size() < kMaxSlugChars;) {
    const auto byte = static_cast<unsigned char>(label[i]);
    // The range test keeps the slug ASCII, whatever letters the current locale adds.
    if (std::isalnum(byte) && byte < 0x80) {
      slug.push_back(static_cast<char>(std::tolower(byte)));
    } else if (!slug.empty() && slug.back() != '-') {
      slug.push_back('-');
    }
    // One step per character: skip a multi-byte character's continuation bytes.
    ++i;
    while (i < label.size() && (static_cast<unsigned char>(label[i]) & 0xC0) == 0x80) ++i;
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  if (slug.empty()) slug = "server";
  if (!id_taken(saved, slug)) return slug;
  // Ends because the saved list is finite. A label "Local" gives "local-2" at the earliest, as
  // "local" counts as taken.
  for (std::size_t n = 2;; ++n) {
    std::string id = fmt::format("{}-{}", slug, n);
    if (!id_taken(saved, id)) return id;
  }
}

// Rows follow the saved order, and a status whose id is no longer saved gets no row.
std::vector<ConnectionEntry> connection_entries(
    const std::vector<Connection>& saved,
    const std::map<std::string, ConnectionStatus>& statuses) {
  std::vector<ConnectionEntry> entries;
  entries.push_back({std::string(kThisMachineId), std::string(kThisMachineLabel), std::nullopt, {}});
  for (const auto& connection : saved) {
    const auto status = statuses.find(connection.id);
    entries.push_back({connection.id, connection.label, connection.target,
                       status == statuses.end() ? ConnectionStatus{} : status->second});
  }
  return entries;
}

std::string active_entry_id(const std::vector<Connection>& saved,
                            const std::optional<std::string>& active_id) {
  // An active id that was removed from the list falls through to This machine.
  if (active_id && find_connection(saved, *active_id)) return *active_id;
  return std::string(kThisMachineId);
}

}  // namespace tessellon::shell
