/*
 * Reads the embedded release description and judges whether a tool's protocol versions fit the
 * app's range. The description is parsed on first use and then shared between threads through one
 * atomic pointer.
 */
#include "cli/release.hpp"

#include <fmt/format.h>

#include <stdexcept>

#include "release_json.hpp"  // generated from release.json by the build

namespace tessellon::cli {

using util::Json;
using util::JsonResult;
using util::ObjectReader;

std::string debug_text(const ProtocolRange& range) {
  return fmt::format("ProtocolRange {{ min: {}, max: {} }}", range.min, range.max);
}

JsonResult<ProtocolRange> read_protocol_range(const Json& j) {
  ObjectReader r(j, "ProtocolRange");
  ProtocolRange p;
  r.required("min", p.min);
  r.required("max", p.max);
  return r.finish(p);
}

JsonResult<Release> read_release(const Json& j) {
  ObjectReader r(j, "Release");
  Release rel;
  r.optional("seedCli", rel.seed_cli);
  r.required("protocol", rel.protocol, read_protocol_range);
  return r.finish(std::move(rel));
}

JsonResult<Release> read_release_text(std::string_view text) {
  return util::read_json_text(text, read_release);
}

std::string_view embedded_release_text() {
  // The length comes from the array's size, so the text needs no closing zero byte and the view
  // must not be treated as a C string.
  return {reinterpret_cast<const char*>(generated::kReleaseJson), sizeof generated::kReleaseJson};
}

ProtocolVerdict check_protocol(const ProtocolSupport& tool, const ProtocolRange& app) {
  for (std::uint32_t v : tool.supports) {
    if (app.min <= v && v <= app.max) return ProtocolVerdict::Compatible;
  }
  // For an app range of 2 to 3, a tool that speaks only 1 is too old and one that speaks only 4 is
  // newer.
  return tool.current < app.min ? ProtocolVerdict::ToolTooOld : ProtocolVerdict::ToolNewer;
}

const Release& ReleaseCell::get() {
  // Acquire pairs with the release store below: a thread that sees the pointer also sees the
  // finished Release.
  if (const Release* ready = value_.load(std::memory_order_acquire)) return *ready;
  std::lock_guard lock(parsing_);
  // Another thread may have parsed while this one waited for the lock.
  if (const Release* ready = value_.load(std::memory_order_relaxed)) return *ready;
  parses_.fetch_add(1);
  auto parsed = read_release_text(text_);
  if (!parsed) {
    throw std::logic_error(
        fmt::format("release.json is valid (checked by a unit test): {}", parsed.error()));
  }
  const Release* made = new Release(std::move(*parsed));
  value_.store(made, std::memory_order_release);
  return *made;
}

const Release& release_description() {
  // Never destroyed: other threads may still read it while the process exits.
  static ReleaseCell* cell = new ReleaseCell(embedded_release_text());
  return cell->get();
}

}  // namespace tessellon::cli
