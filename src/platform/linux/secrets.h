// The secret store on the desktop's Secret Service (GNOME Keyring, KWallet) through libsecret: one
// item per secret, found by the attribute target = "Tolvenmarch/<name>". Without a Secret Service the
// calls fail with its error text; there is no plain-file fallback.
#pragma once

#include "platform/secrets.h"

namespace tolvenmarch::platform::linux {

class Secrets final : public platform::Secrets {
 public:
  SecretLookup lookup(std::string_view name) override;
  Result<void> write(std::string_view name, std::string_view text) override;
  Result<void> remove(std::string_view name) override;
};

}  // namespace tolvenmarch::platform::linux
