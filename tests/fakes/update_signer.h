// Signs update packages as the release step does (minisign, Ed25519), with a key made afresh for
// each signer: for the updater's tests and the fake cloud program. Never a release key.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tolvenmarch::fakes {

class UpdateSigner {
 public:
  UpdateSigner();
  ~UpdateSigner();
  UpdateSigner(const UpdateSigner&) = delete;
  UpdateSigner& operator=(const UpdateSigner&) = delete;

  // The public key file's text, and the base64 of it (the form the program's key takes).
  std::string public_key_file() const;
  std::string public_key_base64() const;

  // A signature file's text for `package`: algorithm "ED" (over its BLAKE2b-512) when `prehashed`,
  // else "Ed" (over the package itself); the global signature covers `trusted_comment`.
  // The default comment binds the package to the tests' usual offer: version 1.0.0 for linux-x86_64.
  std::string signature_file(std::string_view package, bool prehashed = true,
                             std::string_view trusted_comment = kTrustedComment) const;
  std::string signature_base64(std::string_view package, bool prehashed = true,
                               std::string_view trusted_comment = kTrustedComment) const;

  static constexpr std::string_view kTrustedComment = "timestamp:1748766600\tfile:tolvenmarch-1.0.0-linux-x86_64.tar.zst\tversion:1.0.0";

  struct Key;

 private:
  std::unique_ptr<Key> key_;
};

}  // namespace tolvenmarch::fakes
