/*
 * Splits absolute URLs into owned strings with GLib, resolves references against a base and undoes
 * percent escapes. join_url runs both its base and its result through parse_url, so what it
 * returns can be parsed again. Parsing leaves escapes in place; percent_decode is a separate step.
 */
#include "shell/navigation_url.hpp"

#include <glib.h>

#include <algorithm>
#include <cctype>

namespace tessellon::shell {
namespace {

// Escapes stay as written, in the host too, and the password is split from the user.
constexpr auto kSplitFlags = static_cast<GUriFlags>(G_URI_FLAGS_HAS_PASSWORD | G_URI_FLAGS_ENCODED |
                                                    G_URI_FLAGS_NON_DNS);

// Takes ownership: copies the GLib string and frees it. Null becomes none, which keeps a missing
// query apart from an empty one.
std::optional<std::string> take(gchar* text) {
  if (text == nullptr) return std::nullopt;
  std::string out(text);
  g_free(text);
  return out;
}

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
  const std::string owned(text);
  gchar *scheme = nullptr, *user = nullptr, *password = nullptr, *host = nullptr, *path = nullptr,
        *query = nullptr, *fragment = nullptr;
  gint port = -1;
  if (!g_uri_split_with_user(owned.c_str(), kSplitFlags, &scheme, &user, &password, nullptr,
                             &host, &port, &path, &query, &fragment, nullptr)) {
    return std::nullopt;
  }
  Url url;
  url.text = owned;
  url.scheme = lower(take(scheme).value_or(""));
  url.user = take(user);
  url.password = take(password);
  url.host = take(host);
  url.path = take(path).value_or("");
  url.query = take(query);
  url.fragment = take(fragment);
  if (port >= 0) url.port = port;
  // GLib also splits relative references, which have no scheme; only absolute URLs pass.
  if (url.scheme.empty()) return std::nullopt;
  if (url.host) {
    // GLib hands out an IPv6 host without brackets. They go back on, so ::1 becomes [::1] and its
    // colons cannot be read as a port.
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
  if (!parse_url(base)) return std::nullopt;
  if (reference.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string b(base), r(reference);
  gchar* joined = g_uri_resolve_relative(b.c_str(), r.c_str(), kSplitFlags, nullptr);
  auto out = take(joined);
  if (!out || !parse_url(*out)) return std::nullopt;
  return out;
}

// A % without two hex digits after it stays as it is, so 100% comes through unchanged. %41 gives 4
// * 16 + 1 = 65, the letter A.
std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      // Skips the two digits just used, so nothing is decoded twice: %2541 gives %41, not A.
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace tessellon::shell
