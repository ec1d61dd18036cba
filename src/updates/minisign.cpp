/*
 * Reads minisign key and signature texts strictly, then checks a package and its trusted comment
 * against them with OpenSSL. Control runs from verify_update_signature, which undoes the outer
 * base64, into verify_minisign, which parses both texts, compares the key ids and makes two
 * Ed25519 checks. The trusted comment comes back only when both pass. check_trusted_comment makes
 * no cryptographic check of its own, so it must be given that returned text; it then ties the
 * package to the offered version and platform. Nothing here keeps state between calls.
 */
#include "updates/minisign.h"

#include <fmt/format.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include <openssl/evp.h>

#include "updates/release.h"
#include "util/base64.h"

namespace tolvenmarch::updates {

namespace {

// With the two algorithm letters in front, a decoded key is 2 + 8 + 32 = 42 bytes and a decoded
// signature 2 + 8 + 64 = 74.
constexpr std::size_t kKeyIdBytes = 8;
constexpr std::size_t kPublicKeyBytes = 32;
constexpr std::size_t kSignatureBytes = 64;
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The file's lines without their line ends ("\n" or "\r\n"); a last empty line is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // Leaving here is needed for a last line without a line end: npos + 1 wraps to 0, so the text
    // would never get shorter and the loop never end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

struct PublicKey {
  std::string key_id;
  std::string key;
};

// Raw bytes except for trusted_comment, which is the text after its prefix; the global signature
// covers it in exactly that form.
struct Signature {
  std::string algorithm;
  std::string key_id;
  std::string signature;
  std::string trusted_comment;
  std::string global_signature;
};

Result<PublicKey> read_public_key(std::string_view file) {
  auto lines = lines_of(file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return fail("the update key is malformed");
  auto raw = base64::decode(lines[1]);
  // The exact length is checked before anything is cut out, so the id and the key have their full
  // 8 and 32 bytes. The key's letters are "Ed" for both signature algorithms.
  if (!raw || raw->size() != 2 + kKeyIdBytes + kPublicKeyBytes || !raw->starts_with("Ed"))
    return fail("the update key is malformed");
  return PublicKey{raw->substr(2, kKeyIdBytes), raw->substr(2 + kKeyIdBytes)};
}

Result<Signature> read_signature(std::string_view file) {
  auto lines = lines_of(file);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return fail("the update's signature is malformed");
  auto raw = base64::decode(lines[1]);
  auto global = base64::decode(lines[3]);
  if (!raw || raw->size() != 2 + kKeyIdBytes + kSignatureBytes || !global || global->size() != kSignatureBytes)
    return fail("the update's signature is malformed");
  Signature out;
  out.algorithm = raw->substr(0, 2);
  out.key_id = raw->substr(2, kKeyIdBytes);
  out.signature = raw->substr(2 + kKeyIdBytes);
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  out.global_signature = std::move(*global);
  // The case of the second letter matters. As nothing but these two gets through, verify_minisign
  // can test for "ED" and treat the rest as "Ed".
  if (out.algorithm != "Ed" && out.algorithm != "ED") return fail("the update's signature uses an unknown algorithm");
  return out;
}

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

bool ed25519_valid(const PkeyPtr& key, std::string_view signature, std::string_view message) {
  MdCtxPtr context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 does its own hashing, so OpenSSL wants no digest type here and takes the message in
  // one call rather than in pieces.
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // Only 1 means valid: OpenSSL gives 0 for a wrong signature and may give a negative value for
  // other errors, which would count as true if used as a bool.
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// The raw digest, 64 bytes, not hex; none when OpenSSL fails, so that a failed hash is not taken
// for a digest.
std::optional<std::string> blake2b512(std::string_view data) {
  MdCtxPtr context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (!context || EVP_DigestInit_ex(context.get(), EVP_blake2b512(), nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(context.get(), digest.data(), &size) != 1)
    return std::nullopt;
  return std::string(reinterpret_cast<const char*>(digest.data()), size);
}

}  // namespace

Result<std::string> verify_minisign(std::string_view package, std::string_view signature_file,
                                    std::string_view public_key_file) {
  auto key = read_public_key(public_key_file);
  if (!key) return tl::unexpected(key.error());
  auto signature = read_signature(signature_file);
  if (!signature) return tl::unexpected(signature.error());
  // The id only names the key. Comparing it first gives a wrong key its own error instead of a
  // plain signature mismatch.
  if (signature->key_id != key->key_id) return fail("the update was signed with another key");
  PkeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                           reinterpret_cast<const unsigned char*>(key->key.data()), key->key.size()),
               EVP_PKEY_free);
  if (!pkey) return fail("the update key is malformed");
  // Must outlive the check below, which reads the digest through a view.
  std::optional<std::string> digest;
  if (signature->algorithm == "ED") {
    digest = blake2b512(package);
    if (!digest) return fail("could not hash the update");
  }
  if (!ed25519_valid(pkey, signature->signature, digest ? std::string_view(*digest) : package))
    return fail("the update's signature does not match");
  // The signed message is the 64 raw signature bytes followed directly by the comment's text, so a
  // comment taken from another signature fails here.
  if (!ed25519_valid(pkey, signature->global_signature, signature->signature + signature->trusted_comment))
    return fail("the update's trusted comment does not match its signature");
  return signature->trusted_comment;
}

Result<std::string> verify_update_signature(std::string_view package, std::string_view signature_base64,
                                            std::string_view public_key_base64) {
  auto key_file = base64::decode(public_key_base64);
  if (!key_file) return fail("the update key is no base64");
  auto signature_file = base64::decode(signature_base64);
  if (!signature_file) return fail("the update's signature is no base64");
  return verify_minisign(package, *signature_file, *key_file);
}

std::optional<std::string> trusted_field(std::string_view trusted_comment, std::string_view key) {
  std::string_view rest = trusted_comment;
  for (;;) {
    auto end = rest.find('\t');
    std::string_view field = rest.substr(0, end);
    // The size test keeps the index in range, and the colon stops a key from matching a longer
    // name: "file" does not match "filename:x". The first match wins, the value may hold colons
    // itself, and "file:" gives an empty value.
    if (field.size() > key.size() && field.starts_with(key) && field[key.size()] == ':')
      return std::string(field.substr(key.size() + 1));
    if (end == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(end + 1);
  }
}

std::string package_file_name(std::string_view version, std::string_view platform) {
  return fmt::format("tolvenmarch-{}-{}.tar.zst", version, platform);
}

Result<void> check_trusted_comment(std::string_view trusted_comment, std::string_view platform,
                                   std::string_view offered_version, std::string_view current_version) {
  auto version = trusted_field(trusted_comment, "version");
  // Compared as text, so build metadata counts here although the version order ignores it:
  // "1.2.0+a" is not "1.2.0".
  if (!version || *version != offered_version) return fail("the update's signature is for another version");
  auto file = trusted_field(trusted_comment, "file");
  if (!file || *file != package_file_name(offered_version, platform)) return fail("the update's signature is for another file");
  auto signed_version = parse_semver(*version);
  auto current = parse_semver(current_version);
  // Strictly greater: with 1.3.0 running, a signed 1.3.0 or 1.3.0+b is refused. A version that
  // does not parse ends in the same error.
  if (!signed_version || !current || compare(*signed_version, *current) != std::strong_ordering::greater)
    return fail("the update is not newer than this version");
  return {};
}

}  // namespace tolvenmarch::updates
