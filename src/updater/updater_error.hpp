#pragma once
// What the app updater reports when a check, a download or an install fails: a kind the usage
// events can sort by and a text a person can read.

#include <string>
#include <system_error>

namespace tessellon::updater {

struct UpdaterError {
  enum class Kind {
    Io,               // with `io_error`
    BadFeed,          // the feed's answer is not a release description
    PlatformMissing,  // the release lists no build for this platform
    AddressRefused,   // neither https nor this machine
    Http,             // the server answered without success
    Network,          // no answer, a time limit or a stalled download
    TooLarge,
    SignatureUndecodable,
    SignatureInvalid,
    SignedVersionMismatch,  // signed for another version than the one offered
    SignedVersionMissing,   // the signature names no version
    NotSelfUpdating,        // this build cannot replace itself
    Other,
  };
  Kind kind = Kind::Other;
  std::string message;
  std::error_code io_error;
};

inline UpdaterError updater_error(UpdaterError::Kind kind, std::string message) {
  return UpdaterError{kind, std::move(message), {}};
}

}  // namespace tessellon::updater
