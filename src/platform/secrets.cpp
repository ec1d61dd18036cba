#include "platform/secrets.h"

namespace tolvenmarch::platform {

std::string secret_target(std::string_view name) {
  std::string target(kSecretService);
  target += '/';
  target += name;
  return target;
}

}  // namespace tolvenmarch::platform
