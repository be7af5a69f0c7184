#pragma once
// minisign signatures, checked with libsodium: the key id must match, the build's signature
// (Ed25519 over BLAKE2b-512 of the bytes, or the legacy form over the bytes themselves) and the
// global signature over it and the trusted comment must verify, and the trusted comment must
// name exactly the version the feed offers (`version:X`), so that an older signed build cannot
// be replayed under a newer number.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "updater/updater_error.hpp"

namespace tessellon::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The second line of a minisign public-key file (base64, 56 characters), or the base64 of the
// whole file (152 characters for the usual comment). White space around it is ignored.
std::expected<PublicKey, std::string> read_public_key(std::string_view text);

inline constexpr std::string_view kSignedVersionMissing =
    "The update signature does not specify the version it was signed for, which "
    "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
    "`requireSignedVersion`.";

// `signature_base64` is the feed's `signature`: the base64 of the signature file's text.
std::expected<void, UpdaterError> verify_signature(const PublicKey& key,
                                                   std::span<const std::uint8_t> bytes,
                                                   std::string_view signature_base64,
                                                   std::string_view offered_version);

}  // namespace tessellon::updater
