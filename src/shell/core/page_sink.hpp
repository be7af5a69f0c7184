#pragma once
// How page states reach the windows. The desktop layer implements this over its web views; the
// shell only names the window, the event and the payload.

#include <expected>
#include <string>
#include <string_view>

namespace tessellon::shell {

inline constexpr std::string_view kPageStateEvent = "shell://page-state";

class PageSink {
 public:
  virtual ~PageSink() = default;
  // Sends `event` with its JSON payload to the pages of the window labelled `label`, and to no
  // other window. Called from any thread, with no lock of `Shell` held. A label without an open
  // window reaches nobody, and that is no failure.
  virtual std::expected<void, std::string> emit(std::string_view label, std::string_view event,
                                                std::string payload_json) = 0;
};

}  // namespace tessellon::shell
