/*
 * Sorts the kinds of UpdaterFailure into the coarser cli::ErrorCode categories; only Io looks
 * further, at io_error.
 */
#include "shell/core/updater_error.hpp"

namespace tessellon::shell {

cli::ErrorCode updater_error_code(const UpdaterFailure& failure) {
  using Kind = UpdaterFailure::Kind;
  using cli::ErrorCode;
  switch (failure.kind) {
    case Kind::Io:
      // Comparing with std::errc goes by meaning, so a system's own code equivalent to
      // permission_denied matches as well.
      return failure.io_error == std::errc::permission_denied ? ErrorCode::PermissionDenied
                                                              : ErrorCode::Unknown;
    case Kind::NoReleaseDescription:
    case Kind::PlatformMissing:
    case Kind::NoFallbackPlatform:
      return ErrorCode::NotFound;
    case Kind::UnsupportedArch:
    case Kind::UnsupportedOs:
      return ErrorCode::Incompatible;
    case Kind::Http:
    case Kind::Network:
      return ErrorCode::Network;
    case Kind::SignatureUndecodable:
    case Kind::SignatureInvalid:
    case Kind::SignedVersionMismatch:
    case Kind::SignedVersionMissing:
      return ErrorCode::Rejected;
    // Leaves the switch for the shared Unknown below, which also catches a kind without a case.
    case Kind::Other:
      break;
  }
  return ErrorCode::Unknown;
}

}  // namespace tessellon::shell
