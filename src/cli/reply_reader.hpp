#pragma once
// Reading a tool answer from its standard output: the whole text as one JSON value, else its
// last non-empty line (an answer printed after progress lines). Unknown keys are the readers'
// business: every reply reader skips them.

#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "cli/cli_error.hpp"
#include "util/json_reader.hpp"
#include "util/text.hpp"

namespace tessellon::cli {

namespace detail {
using util::trim;
// The last line that is not empty after trimming, trimmed; empty when there is none.
std::string_view last_nonempty_line(std::string_view text);
}  // namespace detail

template <class Reader>
using ReplyOf = typename std::invoke_result_t<Reader&, const util::Json&>::value_type;

// The reply, or the reading failure's text ("no output", or the JSON reader's message for the
// whole text).
template <class Reader>
std::expected<ReplyOf<Reader>, std::string> read_reply(std::string_view text, Reader&& reader) {
  const std::string_view trimmed = detail::trim(text);
  if (trimmed.empty()) return std::unexpected(std::string("no output"));
  auto read_one = [&](std::string_view t) -> std::expected<ReplyOf<Reader>, std::string> {
    auto json = util::parse_json(t);
    if (!json) return std::unexpected(json.error());
    return reader(*json);
  };
  auto whole = read_one(trimmed);
  if (whole) return whole;
  const std::string_view last = detail::last_nonempty_line(trimmed);
  if (!last.empty() && last.size() != trimmed.size()) {
    if (auto from_last = read_one(last)) return from_last;
  }
  return std::unexpected(whole.error());
}

// Any JSON value: for answers read without a record type.
inline util::JsonResult<util::Json> read_any_json(const util::Json& j) {
  return j;
}

// The rule every verb applies to a finished run: a failed run is `Failed`, a reply that does not
// read is `BadReply`.
template <class Reader>
std::expected<ReplyOf<Reader>, CliError> read_tool_reply(const std::vector<std::string>& args,
                                                         const CliOutput& output, Reader&& reader) {
  if (!output.status.success()) return std::unexpected(parse_tool_error(args, output));
  auto reply = read_reply(output.stdout, std::forward<Reader>(reader));
  if (!reply) {
    return std::unexpected(
        CliError(error::BadReply{command_label(args), std::move(reply.error())}));
  }
  return std::move(*reply);
}

}  // namespace tessellon::cli
