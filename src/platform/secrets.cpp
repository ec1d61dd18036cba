/*
 * Names a secret's entry, decides which bytes count as a secret, and builds a compare-then-delete
 * from the store's own read and remove.
 */
#include "platform/secrets.h"

#include "util/same_secret.h"
#include "util/unicode.h"

namespace tolvenmarch::platform {

std::string secret_target(std::string_view name) {
  std::string target(kSecretService);
  target += '/';
  target += name;
  return target;
}

std::optional<std::string> secret_text(std::string bytes) {
  if (bytes.empty() || !unicode::is_valid_utf8(bytes)) return std::nullopt;
  return bytes;
}

Result<bool> Secrets::remove_if_same(std::string_view name, std::string_view expected) {
  auto now = read(name);
  // A missing entry also answers false; only a failed remove is an error.
  if (!now || !same_secret(*now, expected)) return false;
  if (auto removed = remove(name); !removed) return tl::unexpected(removed.error());
  return true;
}

}  // namespace tolvenmarch::platform
