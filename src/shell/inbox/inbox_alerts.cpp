// Inbox alerts as far as this build has them: no stream runs, so no desktop notification is sent.

#include "shell/boot/inbox_peer.hpp"

namespace tessellon::shell {

bool app_is_in_front(Shell&) {
  return false;
}

Task<void> run_inbox_alerts(ShellRef) {
  co_return;
}

}  // namespace tessellon::shell
