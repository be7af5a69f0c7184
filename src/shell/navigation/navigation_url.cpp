/*
 * Splits, resolves and decodes addresses, with GLib doing the parsing. parse_url lets GLib fill a
 * holder with raw strings, moves each into a Url and then evens out scheme and host so that
 * callers can compare parts directly. join_url uses the same flags and sends its base and its
 * result through parse_url, so what it returns is known to parse. GLib's strings are copied and
 * freed here, and callers see only standard types.
 */
#include "shell/navigation/navigation_url.hpp"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <utility>

namespace tessellon::shell {
namespace {

// Parts stay encoded, so "%2F" in a path is not mistaken for a separator. The password flag splits
// the user info at its colon.
constexpr auto kSplitFlags = static_cast<GUriFlags>(G_URI_FLAGS_HAS_PASSWORD | G_URI_FLAGS_ENCODED |
                                                    G_URI_FLAGS_NON_DNS);

// Takes ownership: `text` is freed and must not be used afterwards. Null means the part is absent,
// which differs from present but empty.
std::optional<std::string> take(gchar* text) {
  if (text == nullptr) return std::nullopt;
  std::string out(text);
  g_free(text);
  return out;
}

// The strings GLib's splitter hands out. GLib 2.74 leaves the user and password of a split that
// fails after the user info in place, so every part is freed here, whatever the split's result.
struct SplitParts {
  SplitParts() = default;
  // Two holders of the same strings would free them twice.
  SplitParts(const SplitParts&) = delete;
  SplitParts& operator=(const SplitParts&) = delete;
  ~SplitParts() {
    for (gchar* part : {scheme, user, password, host, path, query, fragment}) g_free(part);
  }
  // Hands one part over; the holder forgets it.
  static std::optional<std::string> release(gchar*& part) {
    // The member is set to null before the string is freed, so the destructor later calls g_free
    // on null, which does nothing.
    return take(std::exchange(part, nullptr));
  }

  gchar* scheme = nullptr;
  gchar* user = nullptr;
  gchar* password = nullptr;
  gchar* host = nullptr;
  gchar* path = nullptr;
  gchar* query = nullptr;
  gchar* fragment = nullptr;
};

std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<Url> parse_url(std::string_view text) {
  // GLib reads up to the first NUL; an address with one inside is no address.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  // A string_view need not end in a NUL, which GLib relies on.
  const std::string owned(text);
  SplitParts parts;
  gint port = -1;
  if (!g_uri_split_with_user(owned.c_str(), kSplitFlags, &parts.scheme, &parts.user,
                             &parts.password, nullptr, &parts.host, &port, &parts.path,
                             &parts.query, &parts.fragment, nullptr)) {
    return std::nullopt;
  }
  Url url;
  url.text = owned;
  url.scheme = lower(SplitParts::release(parts.scheme).value_or(""));
  url.user = SplitParts::release(parts.user);
  url.password = SplitParts::release(parts.password);
  url.host = SplitParts::release(parts.host);
  url.path = SplitParts::release(parts.path).value_or("");
  url.query = SplitParts::release(parts.query);
  url.fragment = SplitParts::release(parts.fragment);
  // GLib leaves -1 when no port is written, so "no port" stays distinct from an explicit one.
  if (port >= 0) url.port = port;
  // The split also accepts relative references such as "/o/acme"; they are turned away here.
  if (url.scheme.empty()) return std::nullopt;
  if (url.host) {
    // GLib returns an IPv6 host without brackets. Putting them back turns "::1" into "[::1]", the
    // form is_loopback_host compares with and url_origin writes out.
    if (url.host->find(':') != std::string::npos) url.host = "[" + *url.host + "]";
    if (url.scheme == "http" || url.scheme == "https" || url.scheme == "ws" ||
        url.scheme == "wss") {
      url.host = lower(*url.host);
    }
  }
  return url;
}

std::optional<int> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::optional<std::string> join_url(std::string_view base, std::string_view reference) {
  // Ensures that the base is absolute before anything is resolved against it.
  if (!parse_url(base)) return std::nullopt;
  if (reference.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string b(base), r(reference);
  gchar* joined = g_uri_resolve_relative(b.c_str(), r.c_str(), kSplitFlags, nullptr);
  auto out = take(joined);
  if (!out || !parse_url(*out)) return std::nullopt;
  return out;
}

// Decodes in a single pass, so "%2541" becomes "%41" and no further.
std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      // For "%41" this is 4 * 16 + 1 = 65, the letter "A".
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace tessellon::shell
