// The user's secret store (API keys, the cloud token, the device id): one entry per secret, whose
// target is "Tolvenmarch/<name>". Secrets are never written anywhere else, never logged. Reads
// cannot fail: a missing, empty, unreadable or non-UTF-8 entry reads as none.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tolvenmarch::platform {

inline constexpr std::string_view kSecretService = "Tolvenmarch";

// "Tolvenmarch/device-id".
std::string secret_target(std::string_view name);

// A stored entry's bytes as a read answers them: none when they are empty or not UTF-8.
std::optional<std::string> secret_text(std::string bytes);

// A read that also says whether the store gave the answer: `answered` is false when the store could
// not be asked or failed, so that "none" may be wrong.
struct SecretLookup {
  std::optional<std::string> text;
  bool answered = true;
};

class Secrets {
 public:
  virtual ~Secrets() = default;

  virtual SecretLookup lookup(std::string_view name) = 0;
  // The text alone: none when the entry is missing or could not be read.
  std::optional<std::string> read(std::string_view name) { return lookup(name).text; }
  // Creates or replaces the entry. The error is the system's text.
  virtual Result<void> write(std::string_view name, std::string_view text) = 0;
  // Succeeds also when there was no entry.
  virtual Result<void> remove(std::string_view name) = 0;
  // Deletes the entry only while it still holds `expected` (a token found refused, which a newer
  // sign-in may have replaced meanwhile); true when it was deleted. The store's own form compares
  // and deletes one after the other; the program's cache does both under one lock.
  virtual Result<bool> remove_if_same(std::string_view name, std::string_view expected);
};

}  // namespace tolvenmarch::platform
