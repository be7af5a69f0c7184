#pragma once
// Which addresses from outside data (update descriptions, the tool's answers) the app hands to
// the system's browser: https to a named host, or plain http only to this machine itself.

#include <string_view>

namespace tessellon::shell {

// True for "https://host/..." and for "http://" on localhost, 127.0.0.1 or [::1]. Anything else
// (other schemes such as file: or javascript:, no host, user or password parts that could dress
// one host up as another) is refused.
bool may_open_in_browser(std::string_view address);

}  // namespace tessellon::shell
