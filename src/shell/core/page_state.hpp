#pragma once
// The page state each window renders, and the one call that pushes it to a window.
// Callers hold neither "shell state" nor "settings": these functions take them themselves.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/agents_types.hpp"
#include "shell/core/shell.hpp"
#include "shell/core/view.hpp"
#include "util/json_reader.hpp"

namespace tessellon::shell {

// The state for a window label: "notice", "agents" and "settings" get their own views; any
// other label, `main` included, gets a copy of `main_view`.
PageState build_page_state(Shell& shell, std::string_view label);

// Groups agents by their space ("This machine" for the context "local", "Other" without a space
// or for any other context), keeping first-appearance order with "Other" last.
std::vector<AgentSpace> group_agents_by_space(const std::vector<RunningAgent>& agents,
                                              const std::map<std::string, AgentState>& states);

// The JSON writers. Keys come in the fixed order, absent values leave their keys out, and text
// that is not valid UTF-8 has its bad bytes replaced, so writing never fails.
util::OrderedJson write_page_state(const PageState& state);
util::OrderedJson write_updates(const UpdatesView& updates);
util::OrderedJson write_view(const View& view);
// Compact JSON text of a page state.
std::string page_state_json(const PageState& state);

// Builds the state for `label` and sends it to that window only as "shell://page-state". A
// failure is logged, never retried, and not reported to the caller.
void emit_page_state(Shell& shell, std::string_view label);

}  // namespace tessellon::shell
