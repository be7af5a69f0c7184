#pragma once
// Small text and visitor helpers used across the app.

#include <string_view>

namespace tessellon::util {

// `s` without leading and trailing ASCII white space (space, tab, line ends, form feed, vertical
// tab).
constexpr std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpaces = " \t\n\r\f\v";
  const auto first = s.find_first_not_of(kSpaces);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpaces) - first + 1);
}

// Whether `s` is what mkstemp or mkdtemp put in place of "XXXXXX": six ASCII letters or digits.
constexpr bool is_temp_name_suffix(std::string_view s) {
  if (s.size() != 6) return false;
  for (const char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// Visits a variant with one lambda per alternative.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace tessellon::util
