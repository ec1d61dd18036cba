#include "platform/secrets.h"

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

}  // namespace tolvenmarch::platform
