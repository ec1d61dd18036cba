// Comparing a secret (a token) with what a peer sent, in time that does not depend on where the two
// first differ.
#pragma once

#include <openssl/crypto.h>

#include <string_view>

namespace tolvenmarch {

inline bool same_secret(std::string_view given, std::string_view expected) {
  return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

}  // namespace tolvenmarch
