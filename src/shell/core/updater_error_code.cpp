/*
 * Maps the kinds of updater::UpdaterError to cli::ErrorCode by kind alone, save for Io, where
 * io_error decides.
 */
#include "shell/core/updater_error_code.hpp"

namespace tessellon::shell {

cli::ErrorCode updater_error_code(const updater::UpdaterError& failure) {
  using Kind = updater::UpdaterError::Kind;
  using cli::ErrorCode;
  switch (failure.kind) {
    case Kind::Io:
      return failure.io_error == std::errc::permission_denied ? ErrorCode::PermissionDenied
                                                              : ErrorCode::Unknown;
    case Kind::BadFeed:
    case Kind::PlatformMissing:
      return ErrorCode::NotFound;
    // Shares its category with no other kind here, so Incompatible always means NotSelfUpdating.
    case Kind::NotSelfUpdating:
      return ErrorCode::Incompatible;
    case Kind::Http:
    case Kind::Network:
      return ErrorCode::Network;
    // AddressRefused and TooLarge count as Rejected, together with the signature failures, and not
    // as Network.
    case Kind::AddressRefused:
    case Kind::TooLarge:
    case Kind::SignatureUndecodable:
    case Kind::SignatureInvalid:
    case Kind::SignedVersionMismatch:
    case Kind::SignedVersionMissing:
      return ErrorCode::Rejected;
    case Kind::Other:
      break;
  }
  return ErrorCode::Unknown;
}

}  // namespace tessellon::shell
