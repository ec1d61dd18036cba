// The update package's signature check: minisign signatures made with Ed25519, either over the
// package itself (algorithm "Ed") or over its BLAKE2b-512 digest ("ED"), checked with OpenSSL.
//
// A public key file is two lines: "untrusted comment: …" and the base64 of "Ed", the 8-byte key id
// and the 32-byte public key. A signature file is four: "untrusted comment: …", the base64 of the
// algorithm, the key id and the 64-byte signature, "trusted comment: …", and the base64 of the
// global signature over the signature and the trusted comment's text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tolvenmarch::updates {

// Checks `package` against the texts of a signature file and a public key file. The key ids must
// be equal, the signature valid for the package and the global signature valid for the trusted
// comment; each failure has a short text of its own. Gives the trusted comment's text.
Result<std::string> verify_minisign(std::string_view package, std::string_view signature_file,
                                    std::string_view public_key_file);

// As verify_minisign, with both files given as the base64 of their text (the manifest's
// "signature" and the built-in public key).
Result<std::string> verify_update_signature(std::string_view package, std::string_view signature_base64,
                                            std::string_view public_key_base64);

// The value of `key` in a trusted comment of tab-separated "key:value" fields, as the release step
// writes it ("timestamp:…\tfile:NAME\tversion:V"); none when the field is missing.
std::optional<std::string> trusted_field(std::string_view trusted_comment, std::string_view key);

// The name the release step gives a package: "tolvenmarch-VERSION-PLATFORM.tar.zst".
std::string package_file_name(std::string_view version, std::string_view platform);

// What binds a signed package to the offer: the trusted comment's "version:" must be the offered
// version, which must be newer than `current` (an older genuine package is no update), and its
// "file:" the package name of that version for this `platform` (the address's own name comes from
// the unsigned manifest and proves nothing).
Result<void> check_trusted_comment(std::string_view trusted_comment, std::string_view platform,
                                   std::string_view offered_version, std::string_view current_version);

}  // namespace tolvenmarch::updates
