// Fuzzes the workbench route rules: a route they accept keeps the shape that makes it safe to
// open in a workbench, and the organisation helpers agree with the id rule.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "shell/navigation/navigation_rules.hpp"

namespace {

using namespace tessellon::shell;

void require(bool holds) {
  if (!holds) std::abort();
}

bool route_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
         c == '.' || c == '/' || c == '_';
}

// Takes a route the validator accepted and aborts if its length, leading slash, path segments or
// path characters break the rules. The query is held only to the length limit and the ban on '#'.
void check_accepted_route(std::string_view route) {
  require(!route.empty() && route.size() <= 512 && route.front() == '/');
  require(route.find('#') == std::string_view::npos);
  // With no '?', find gives npos and substr keeps the whole route.
  const std::string_view path = route.substr(0, route.find('?'));
  std::size_t start = 1;
  for (;;) {
    const std::size_t end = path.find('/', start);
    // For "/o/abc" the segments are "o" (start 1, end 2) and "abc" (start 3, end npos). On the
    // last one the huge count is cut to what remains, and a trailing slash gives an empty segment,
    // which passes.
    const std::string_view segment = path.substr(start, end - start);
    require(segment != "." && segment != "..");
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  for (char c : path) require(route_char(c));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (validate_workbench_route(text)) check_accepted_route(text);
  // One-way rule: a hosted workspace path must be a valid route, but not the reverse.
  if (is_hosted_workspace_path(text)) require(validate_workbench_route(text));

  if (auto id = organisation_from_path(text)) {
    require(is_valid_workbench_id(*id));
    require(workbench_path(*id) == "/o/" + *id);
  }
  const std::string made = workbench_path(std::string(text));
  // "/" is the answer for an id that is refused, so any other result means the text was a valid
  // id.
  require(made == "/" || is_valid_workbench_id(text));
  require(validate_workbench_route(made));
  // Round trip: an id put into a path must come back unchanged.
  if (made != "/") require(organisation_from_path(made) == std::string(text));
  return 0;
}
