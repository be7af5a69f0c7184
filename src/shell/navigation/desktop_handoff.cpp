/*
 * Turns an address a page asks for into one the desktop may be given, or into a reason for
 * refusing it. judge_handoff tests who asks before it looks at the address, then desktop_address
 * chooses by scheme: web addresses pass through as written, while mail_address rebuilds mail
 * addresses from the permitted fields. The time of the last hand-off belongs to the caller and
 * changes only when one is granted.
 */
#include "shell/navigation/desktop_handoff.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace tessellon::shell {
namespace {

// The fields a mail program takes from a mailto: address without acting on the user's files.
constexpr std::array<std::string_view, 5> kMailFields = {"to", "cc", "bcc", "subject", "body"};

std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool has_control(std::string_view text) {
  return std::ranges::any_of(text, [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

std::expected<DesktopAddress, std::string> mail_address(const Url& url) {
  // A "?" or "&" hidden in the recipients would start fields a mail program reads after
  // decoding them.
  const std::string to = percent_decode(url.path, false);
  // The test runs on the decoded recipients although the address keeps the encoded ones, so
  // "a%3Fattach=f" is refused because its %3F decodes to "?".
  if (to.find_first_of("?&") != std::string::npos || has_control(to)) {
    return std::unexpected(std::string("a mail address with hidden fields"));
  }
  DesktopAddress out{"mailto:" + url.path, {}};
  if (!url.query) return out;
  std::string kept;
  std::string_view query = *url.query;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    // Decoding and lowercasing come before the lookup, so "%42CC" counts as bcc. A pair without
    // "=" is taken whole as the name.
    const std::string name = lower(percent_decode(pair.substr(0, pair.find('=')), true));
    if (std::ranges::find(kMailFields, name) == kMailFields.end()) {
      out.dropped.push_back(name);
      continue;
    }
    // Pairs are copied as written, so values keep their encoding. From "subject=Hi&attach=f&cc=b"
    // the address ends in "?subject=Hi&cc=b" and dropped holds "attach".
    kept += kept.empty() ? "" : "&";
    kept += pair;
  }
  if (!kept.empty()) out.address += "?" + kept;
  return out;
}

}  // namespace

std::expected<DesktopAddress, std::string> desktop_address(const Url& url) {
  if (url.scheme == "mailto") return mail_address(url);
  if (url.scheme != "http" && url.scheme != "https") {
    return std::unexpected(std::string("a scheme the app does not open"));
  }
  if (!url.host || url.host->empty()) return std::unexpected(std::string("an address without a host"));
  if (url.user || url.password) {
    return std::unexpected(std::string("an address with a user name or password"));
  }
  return DesktopAddress{url.text, {}};
}

std::expected<DesktopAddress, std::string> judge_handoff(
    const Url& url, HandoffAsk ask, std::chrono::steady_clock::time_point now,
    std::optional<std::chrono::steady_clock::time_point>& last,
    std::chrono::milliseconds spacing) {
  if (!ask.top_frame) return std::unexpected(std::string("asked for by a frame inside the page"));
  if (!ask.user_gesture) return std::unexpected(std::string("no click or key started it"));
  auto address = desktop_address(url);
  if (!address) return address;
  if (last && now - *last < spacing) {
    return std::unexpected(std::string("another hand-off less than a second before"));
  }
  // Set only on success, so refusals do not postpone the next hand-off: with a spacing of 1000 ms,
  // one granted at 0 and one refused at 600 still let one through at 1000.
  last = now;
  return address;
}

}  // namespace tessellon::shell
