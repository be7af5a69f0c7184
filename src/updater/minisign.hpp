#pragma once
// minisign signatures, checked with libsodium: the key id must match, the build's signature
// (Ed25519 over BLAKE2b-512 of the bytes, or the legacy form over the bytes themselves) and the
// global signature over it and the trusted comment must verify, and the trusted comment must
// name exactly the version the feed offers (`version:X`), so that an older signed build cannot
// be replayed under a newer number.

#include <sodium.h>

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

// A build's signature, checked as far as it goes before the build arrives (its form, the key id,
// the global signature over the trusted comment, the signed version), then over the build: the
// prehashed form hashes the bytes as they stream in (`add`, `finish`); the legacy form signs the
// bytes themselves and needs them whole (`verify_whole`).
class BuildSignature {
 public:
  // `signature_base64` is the feed's `signature`: the base64 of the signature file's text.
  static std::expected<BuildSignature, UpdaterError> read(const PublicKey& key,
                                                          std::string_view signature_base64,
                                                          std::string_view offered_version);
  bool prehashed() const { return prehashed_; }
  void add(std::span<const std::uint8_t> bytes);
  // Prehashed: whether the bytes added so far are the signed build.
  std::expected<void, UpdaterError> finish();
  // Either form, over the whole build.
  std::expected<void, UpdaterError> verify_whole(std::span<const std::uint8_t> bytes) const;

 private:
  BuildSignature() = default;
  PublicKey key_;
  std::array<std::uint8_t, 64> signature_{};
  bool prehashed_ = false;
  crypto_generichash_state hash_{};
};

// The whole check at once.
std::expected<void, UpdaterError> verify_signature(const PublicKey& key,
                                                   std::span<const std::uint8_t> bytes,
                                                   std::string_view signature_base64,
                                                   std::string_view offered_version);

}  // namespace tessellon::updater
