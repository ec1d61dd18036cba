/*
 * Makes a throwaway minisign key pair and writes the text files that go with it. The constructor
 * draws an Ed25519 key and a random 8-byte id, and both stay fixed for the signer's life. That id
 * is put into the public key and into each signature, which is how a reader pairs the two. The
 * file methods build minisign text, and the base64 methods encode that whole text once more.
 * Failures in OpenSSL are thrown as std::runtime_error.
 */
#include "fakes/update_signer.h"

#include <array>
#include <stdexcept>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "util/base64.h"

namespace tolvenmarch::fakes {

// Owns the OpenSSL key and must not be copied, since both copies would free it. key_id holds the
// raw 8 bytes, not their hex form.
struct UpdateSigner::Key {
  EVP_PKEY* pkey = nullptr;
  std::string key_id;
  ~Key() { EVP_PKEY_free(pkey); }
};

namespace {

std::string ed25519_sign(EVP_PKEY* pkey, std::string_view message) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  std::array<unsigned char, 64> signature{};
  std::size_t size = signature.size();
  // The digest argument is null because Ed25519 does its own hashing and OpenSSL refuses a
  // separate digest for it. The context is freed before the throw, so a failed signing does not
  // leak it.
  bool signed_ok = context != nullptr && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, pkey) == 1 &&
                   EVP_DigestSign(context, signature.data(), &size, reinterpret_cast<const unsigned char*>(message.data()),
                                  message.size()) == 1;
  EVP_MD_CTX_free(context);
  if (!signed_ok) throw std::runtime_error("could not sign");
  return std::string(reinterpret_cast<const char*>(signature.data()), size);
}

std::string blake2b512(std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_blake2b512(), nullptr) != 1)
    throw std::runtime_error("could not hash");
  return std::string(reinterpret_cast<const char*>(digest.data()), size);
}

// Prints the id's bytes last to first, as minisign shows it as a little-endian number: bytes 01 02
// .. 08 give 0807060504030201. The cast keeps bytes from 0x80 up from being formatted as negative
// numbers.
std::string hex_id(std::string_view id) {
  std::string out;
  for (auto it = id.rbegin(); it != id.rend(); ++it) out += fmt::format("{:02X}", static_cast<unsigned char>(*it));
  return out;
}

}  // namespace

UpdateSigner::UpdateSigner() : key_(std::make_unique<Key>()) {
  key_->pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  std::array<unsigned char, 8> id{};
  // key_ already exists here, so a throw still frees whatever was made; EVP_PKEY_free accepts
  // null.
  if (key_->pkey == nullptr || RAND_bytes(id.data(), static_cast<int>(id.size())) != 1)
    throw std::runtime_error("could not make a signing key");
  key_->key_id.assign(reinterpret_cast<const char*>(id.data()), id.size());
}

// Defined here because unique_ptr needs the complete Key to delete it, and the header only
// declares it.
UpdateSigner::~UpdateSigner() = default;

std::string UpdateSigner::public_key_file() const {
  std::array<unsigned char, 32> raw{};
  std::size_t size = raw.size();
  if (EVP_PKEY_get_raw_public_key(key_->pkey, raw.data(), &size) != 1) throw std::runtime_error("no public key");
  // 2 bytes of algorithm, 8 of id and 32 of key: 42 bytes, or 56 base64 characters. The key says
  // "Ed" even when its signatures say "ED".
  std::string body = "Ed" + key_->key_id + std::string(reinterpret_cast<const char*>(raw.data()), size);
  return fmt::format("untrusted comment: minisign public key {}\n{}\n", hex_id(key_->key_id), base64::encode(body));
}

std::string UpdateSigner::public_key_base64() const { return base64::encode(public_key_file()); }

std::string UpdateSigner::signature_file(std::string_view package, bool prehashed, std::string_view trusted_comment) const {
  // The hash is a temporary string that lives until the end of this statement. Keeping the
  // string_view in a variable for later use would leave it dangling.
  std::string signature = ed25519_sign(key_->pkey, prehashed ? std::string_view(blake2b512(package)) : package);
  // Covers the 64 raw signature bytes followed by the comment's text, without the "trusted
  // comment: " label.
  std::string global = ed25519_sign(key_->pkey, signature + std::string(trusted_comment));
  return fmt::format("untrusted comment: signature from minisign secret key\n{}\ntrusted comment: {}\n{}\n",
                     base64::encode(std::string(prehashed ? "ED" : "Ed") + key_->key_id + signature), trusted_comment,
                     base64::encode(global));
}

std::string UpdateSigner::signature_base64(std::string_view package, bool prehashed,
                                           std::string_view trusted_comment) const {
  return base64::encode(signature_file(package, prehashed, trusted_comment));
}

}  // namespace tolvenmarch::fakes
