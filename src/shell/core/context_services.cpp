/*
 * Returns the app version that the build supplies as a macro.
 */
#include "shell/core/context_services.hpp"

namespace tessellon::shell {

std::string_view app_package_version() {
  return TESSELLON_APP_VERSION;
}

}  // namespace tessellon::shell
