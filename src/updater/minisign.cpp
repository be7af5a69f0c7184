/*
 * Decides whether a downloaded build is the one its minisign signature was made for.
 * `BuildSignature::read` does all that is possible without the build: it decodes the signature,
 * checks the key id, verifies the trusted comment and compares the signed version with the offered
 * one. The object it returns then judges the bytes, either piece by piece through `add` and one
 * closing `finish`, or at once through `verify_whole`. Both ways end in the same Ed25519 check,
 * but the piecewise one accepts prehashed signatures only.
 */
#include "updater/minisign.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "util/text.hpp"

namespace tessellon::updater {
namespace {

using Kind = UpdaterError::Kind;

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
// Ends with the space because what follows is taken as the signed comment, byte for byte.
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

bool sodium_ready() {
  // `sodium_init` gives 0 the first time and 1 when it was already done; only a negative result is
  // a failure.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
  // Base64 decodes to fewer bytes than it has characters, so this is always enough room; 56
  // characters become 42 bytes. With no characters to ignore and no end pointer, a line break or
  // trailing text inside `text` makes the decoding fail.
  std::vector<std::uint8_t> out(text.size());
  size_t length = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The views point into `text`, which must outlive them. Blank lines in between are kept, so the
// line positions stay meaningful, but a final line break adds no empty line: "a\r\n\nb\n" gives
// "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::expected<PublicKey, std::string> key_from_line(std::string_view line) {
  auto raw = from_base64(line);
  // 2 bytes of algorithm, 8 of key id and 32 of key make 42; the copies below rely on that size.
  if (!raw || raw->size() != 42) return std::unexpected(std::string("not a minisign public key"));
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return std::unexpected(std::string("the public key is not an Ed25519 key"));
  }
  PublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

UpdaterError undecodable(std::string_view why) {
  return updater_error(Kind::SignatureUndecodable,
                       fmt::format("The update signature could not be read: {}.", why));
}

// The one `version:X` field of a trusted comment; fields are separated by tabs or spaces.
std::expected<std::string_view, UpdaterError> signed_version(std::string_view comment) {
  constexpr std::string_view kField = "version:";
  std::optional<std::string_view> found;
  while (!comment.empty()) {
    const auto start = comment.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    comment.remove_prefix(start);
    const auto end = comment.find_first_of(" \t");
    const std::string_view field = comment.substr(0, end);
    if (field.starts_with(kField)) {
      // A second field is refused even when it repeats the same version, so there is never a
      // choice between two.
      if (found) {
        return std::unexpected(updater_error(Kind::SignedVersionMismatch,
                                             "The update signature names more than one version."));
      }
      found = field.substr(kField.size());
    }
    if (end == std::string_view::npos) break;
    comment.remove_prefix(end);
  }
  // "version: 1.2" also ends here: the space closes the field, which leaves its value empty.
  if (!found || found->empty()) {
    return std::unexpected(
        updater_error(Kind::SignedVersionMissing, std::string(kSignedVersionMissing)));
  }
  return *found;
}

UpdaterError not_the_build() {
  return updater_error(Kind::SignatureInvalid,
                       "The update's signature does not match the downloaded build.");
}

}  // namespace

std::expected<PublicKey, std::string> read_public_key(std::string_view text) {
  if (!sodium_ready()) return std::unexpected(std::string("libsodium could not start"));
  text = util::trim(text);
  // The 42 bytes of a bare key line are exactly 56 base64 characters, so the length tells it from
  // a whole key file.
  if (text.size() == 56) return key_from_line(text);
  // The whole key file, in base64: its second line is the key.
  auto file = from_base64(text);
  if (!file) return std::unexpected(std::string("not a minisign public key"));
  const std::string_view file_text(reinterpret_cast<const char*>(file->data()), file->size());
  const auto lines = lines_of(file_text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return std::unexpected(std::string("not a minisign public key"));
  }
  return key_from_line(util::trim(lines[1]));
}

std::expected<BuildSignature, UpdaterError> BuildSignature::read(const PublicKey& key,
                                                                 std::string_view signature_base64,
                                                                 std::string_view offered_version) {
  if (!sodium_ready()) return std::unexpected(undecodable("libsodium could not start"));
  auto file = from_base64(util::trim(signature_base64));
  if (!file) return std::unexpected(undecodable("it is not base64"));
  const std::string_view file_text(reinterpret_cast<const char*>(file->data()), file->size());
  const auto lines = lines_of(file_text);
  // The four lines are the untrusted comment, the signature, the trusted comment and the global
  // signature. The count is tested first, so the indexing here and below stays in range.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return std::unexpected(undecodable("it is not a minisign signature file"));
  }
  auto signature = from_base64(util::trim(lines[1]));
  // 2 bytes of algorithm, 8 of key id and a 64-byte signature make 74.
  if (!signature || signature->size() != 74) {
    return std::unexpected(undecodable("its signature line is malformed"));
  }
  auto global = from_base64(util::trim(lines[3]));
  if (!global || global->size() != crypto_sign_BYTES) {
    return std::unexpected(undecodable("its global signature is malformed"));
  }
  const std::string_view algorithm(reinterpret_cast<const char*>(signature->data()), 2);
  // "ED" signs the BLAKE2b-512 hash of the build, "Ed" the build's own bytes.
  const bool prehashed = algorithm == "ED";
  if (!prehashed && algorithm != "Ed") {
    return std::unexpected(undecodable("its algorithm is unknown"));
  }
  // The id only picks out a wrong key early, with a clearer message; the proof is in the signature
  // checks.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), signature->begin() + 2)) {
    return std::unexpected(updater_error(
        Kind::SignatureInvalid, "The update was signed with another key than this app's."));
  }
  const std::uint8_t* sig = signature->data() + 10;

  // Not trimmed, unlike the base64 lines: a changed space would make the global signature fail.
  const std::string_view comment = lines[2].substr(kTrustedPrefix.size());
  // The global signature covers the 64 signature bytes followed by the comment, which ties the
  // version named there to this one build signature.
  std::vector<std::uint8_t> signed_part(sig, sig + crypto_sign_BYTES);
  signed_part.insert(signed_part.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_part.data(), signed_part.size(),
                                  key.key.data()) != 0) {
    return std::unexpected(updater_error(
        Kind::SignatureInvalid, "The update signature's trusted comment does not verify."));
  }

  // Read only after the comment has verified, so the version compared is the one the key holder
  // signed.
  auto version = signed_version(comment);
  if (!version) return std::unexpected(std::move(version.error()));
  // Compared as plain text: "1.2" and "1.2.0" do not match.
  if (*version != offered_version) {
    return std::unexpected(
        updater_error(Kind::SignedVersionMismatch,
                      fmt::format("The update was signed for version {} but is offered as {}.",
                                  *version, offered_version)));
  }

  BuildSignature checked;
  checked.key_ = key;
  std::copy_n(sig, crypto_sign_BYTES, checked.signature_.begin());
  checked.prehashed_ = prehashed;
  // No key and a 64-byte result, the same settings `finish` and `verify_whole` use for their
  // digests.
  crypto_generichash_init(&checked.hash_, nullptr, 0, crypto_generichash_BYTES_MAX);
  return checked;
}

// Pieces must come in file order, each once; how the build is cut into pieces does not change the
// hash.
void BuildSignature::add(std::span<const std::uint8_t> bytes) {
  crypto_generichash_update(&hash_, bytes.data(), bytes.size());
}

// Closes the running hash, so it is called once, after the last `add`.
std::expected<void, UpdaterError> BuildSignature::finish() {
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash_final(&hash_, digest.data(), digest.size());
  // A signature that is not prehashed covers the build itself, which the running hash cannot stand
  // in for, so it is refused here; `verify_whole` handles it.
  if (!prehashed_ || crypto_sign_verify_detached(signature_.data(), digest.data(), digest.size(),
                                                 key_.key.data()) != 0) {
    return std::unexpected(not_the_build());
  }
  return {};
}

std::expected<void, UpdaterError> BuildSignature::verify_whole(
    std::span<const std::uint8_t> bytes) const {
  // Starts as failed, so only a successful verification can turn it to 0.
  int verified = -1;
  if (prehashed_) {
    // Hashes `bytes` afresh and leaves the running hash alone, so earlier calls of `add` have no
    // influence.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), bytes.data(), bytes.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(signature_.data(), digest.data(), digest.size(),
                                           key_.key.data());
  } else {
    verified =
        crypto_sign_verify_detached(signature_.data(), bytes.data(), bytes.size(), key_.key.data());
  }
  if (verified != 0) return std::unexpected(not_the_build());
  return {};
}

std::expected<void, UpdaterError> verify_signature(const PublicKey& key,
                                                   std::span<const std::uint8_t> bytes,
                                                   std::string_view signature_base64,
                                                   std::string_view offered_version) {
  // A bad signature or a wrong version is reported before the build's bytes are looked at.
  auto signature = BuildSignature::read(key, signature_base64, offered_version);
  if (!signature) return std::unexpected(std::move(signature.error()));
  return signature->verify_whole(bytes);
}

}  // namespace tessellon::updater
