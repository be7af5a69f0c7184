#pragma once
// The usage-event category of a failure of the app updater (download, restart into the update,
// install on quit).

#include <string>
#include <system_error>

#include "cli/cli_error.hpp"

namespace tessellon::shell {

struct UpdaterFailure {
  enum class Kind {
    Io,                    // with `io_error`
    NoReleaseDescription,  // the feed gave no valid release description
    PlatformMissing,       // this platform is missing from the release
    NoFallbackPlatform,    // none of the fallback platforms is in the release
    UnsupportedArch,
    UnsupportedOs,
    Http,  // the HTTP client failed
    Network,
    SignatureUndecodable,
    SignatureInvalid,
    SignedVersionMismatch,  // signed for another version than the announced one
    SignedVersionMissing,   // the signature names no version although one is required
    Other,
  };
  Kind kind = Kind::Other;
  std::error_code io_error;
  std::string message;
};

cli::ErrorCode updater_error_code(const UpdaterFailure& failure);

}  // namespace tessellon::shell
