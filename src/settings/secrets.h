// The secret store as the program's features reach it: each secret is read from the system's store
// once and then answered from memory, so that a translation does not wait for the keyring. Writes and
// deletes go to the store first and change the kept value only when they succeed. A read the store
// could not answer (no Secret Service, an error) is not kept: the next read asks again. Secrets changed
// by another program while this one runs are seen after a restart. Kept values are wiped from memory
// when they are replaced, deleted or the cache goes; they are never logged.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/secrets.h"

namespace tolvenmarch::secrets {

class SecretCache final : public platform::Secrets {
 public:
  explicit SecretCache(std::shared_ptr<platform::Secrets> store);
  ~SecretCache() override;
  SecretCache(const SecretCache&) = delete;
  SecretCache& operator=(const SecretCache&) = delete;

  platform::SecretLookup lookup(std::string_view name) override;
  Result<void> write(std::string_view name, std::string_view text) override;
  Result<void> remove(std::string_view name) override;
  // Compares and deletes while no other write or delete of this cache can run in between.
  Result<bool> remove_if_same(std::string_view name, std::string_view expected) override;

 private:
  void keep(std::string_view name, std::optional<std::string> text);
  void forget(std::string_view name);

  std::shared_ptr<platform::Secrets> store_;
  // Held across a write, a delete or a compare-and-delete with the store (taken before mutex_).
  std::mutex changing_;
  std::mutex mutex_;
  // By name: the text, or none for a secret the store said it does not hold.
  std::map<std::string, std::optional<std::string>, std::less<>> kept_;
  // Raised by every write and delete: a read that began before one does not keep its answer.
  std::uint64_t changes_ = 0;
};

// The cache over `store` (null stays null).
std::shared_ptr<platform::Secrets> cached(std::shared_ptr<platform::Secrets> store);

}  // namespace tolvenmarch::secrets
