#pragma once
// Key pairs and signatures made by the real `minisign` for the updater's tests; each key lives in
// a test's temporary folder and goes with it.

#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_support.hpp"

namespace tessellon::testing {

inline std::string to_base64(const std::string& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

class MinisignKey {
 public:
  MinisignKey(const std::filesystem::path& dir, const std::string& name)
      : pub_(dir / (name + ".pub")), key_(dir / (name + ".key")), dir_(dir) {
    const std::string command =
        "minisign -G -f -W -p '" + pub_.string() + "' -s '" + key_.string() + "' >/dev/null 2>&1";
    ok_ = std::system(command.c_str()) == 0;
  }

  bool ok() const { return ok_; }
  // The key file's second line (56 characters).
  std::string public_line() const {
    const std::string text = read_file(pub_);
    const auto start = text.find('\n') + 1;
    return text.substr(start, text.find('\n', start) - start);
  }
  // The base64 of the whole key file (152 characters).
  std::string public_file_base64() const { return to_base64(read_file(pub_)); }

  // The base64 of a signature file for `bytes` with `trusted_comment`.
  std::string sign(const std::string& bytes, const std::string& trusted_comment,
                   bool legacy = false) const {
    const auto file = dir_ / "to-sign";
    write_file(file, bytes);
    return sign_file(file, trusted_comment, legacy);
  }
  // The same for a file's contents.
  std::string sign_file(const std::filesystem::path& file, const std::string& trusted_comment,
                        bool legacy = false) const {
    const auto sig = dir_ / "to-sign.minisig";
    const std::string command = std::string("minisign -S ") + (legacy ? "-l " : "") + "-s '" +
                                key_.string() + "' -m '" + file.string() + "' -x '" + sig.string() +
                                "' -t '" + trusted_comment + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return {};
    return to_base64(read_file(sig));
  }

 private:
  std::filesystem::path pub_;
  std::filesystem::path key_;
  std::filesystem::path dir_;
  bool ok_ = false;
};

}  // namespace tessellon::testing
