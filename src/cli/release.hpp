#pragma once
// The release description built into the program (release.json at the repository's root): the
// tool protocol versions this app speaks, and the rule that matches them with a tool's hello.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cli/hello_reply.hpp"
#include "util/json_reader.hpp"

namespace tessellon::cli {

struct ProtocolRange {
  std::uint32_t min = 0;  // the oldest protocol version the app speaks
  std::uint32_t max = 0;  // the newest; also what the app announces
  friend bool operator==(const ProtocolRange&, const ProtocolRange&) = default;
};
// "ProtocolRange { min: 1, max: 1 }", as log lines write it.
std::string debug_text(const ProtocolRange& range);

struct Release {
  std::optional<std::string> seed_cli;  // nothing reads it
  ProtocolRange protocol;
  friend bool operator==(const Release&, const Release&) = default;
};

enum class ProtocolVerdict { Compatible, ToolTooOld, ToolNewer };

util::JsonResult<ProtocolRange> read_protocol_range(const util::Json& j);
util::JsonResult<Release> read_release(const util::Json& j);
// The whole text as one Release; only white space may follow it.
util::JsonResult<Release> read_release_text(std::string_view text);

// The bytes of release.json, as the build embedded them.
std::string_view embedded_release_text();

// Compatible when any version the tool speaks lies in the range; otherwise the tool's preferred
// version tells whether it is behind or ahead. `current` alone never makes a tool compatible.
ProtocolVerdict check_protocol(const ProtocolSupport& tool, const ProtocolRange& app);

// A Release parsed once, on first use, from any thread. A text that does not read throws and
// leaves the cell empty, so the next use parses again.
class ReleaseCell {
 public:
  explicit ReleaseCell(std::string_view text) : text_(text) {}
  ~ReleaseCell() { delete value_.load(); }
  ReleaseCell(const ReleaseCell&) = delete;
  ReleaseCell& operator=(const ReleaseCell&) = delete;

  const Release& get();
  int parses() const { return parses_.load(); }

 private:
  std::string_view text_;
  std::atomic<const Release*> value_{nullptr};
  std::mutex parsing_;
  std::atomic<int> parses_{0};
};

// The process's release description; a broken embedded text is a broken build and throws.
const Release& release_description();

}  // namespace tessellon::cli
