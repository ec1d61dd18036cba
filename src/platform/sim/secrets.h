// An in-memory secret store keyed by target ("Tolvenmarch/<name>"), which tests can make fail, fill
// with raw bytes as another program might, and ask how often it was read.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/secrets.h"

namespace tolvenmarch::platform::sim {

class Secrets final : public platform::Secrets {
 public:
  SecretLookup lookup(std::string_view name) override;
  Result<void> write(std::string_view name, std::string_view text) override;
  Result<void> remove(std::string_view name) override;

  // With an error text, every later call of that kind fails with it (reads then answer none).
  void fail_reads(bool fail);
  void fail_writes(std::optional<std::string> error);
  void fail_removes(std::optional<std::string> error);
  // Stores bytes under a full target, bypassing every check.
  void put_raw(std::string target, std::string bytes);
  // The stored entries by target.
  std::map<std::string, std::string> entries() const;
  // How many reads were made so far.
  int reads() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> entries_;
  bool fail_reads_ = false;
  int reads_ = 0;
  std::optional<std::string> write_error_;
  std::optional<std::string> remove_error_;
};

}  // namespace tolvenmarch::platform::sim
