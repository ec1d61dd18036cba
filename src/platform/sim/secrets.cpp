/*
 * Keeps secrets in a map under one mutex, keyed by what secret_target makes of the name, so that
 * lookup, write and remove meet at the same entry. Scripted failures are checked before the map is
 * touched. A failed write or remove therefore leaves the entries as they were.
 */
#include "platform/sim/secrets.h"

namespace tolvenmarch::platform::sim {

SecretLookup Secrets::lookup(std::string_view name) {
  std::lock_guard lock(mutex_);
  // Counted first, so failed and missing lookups add to reads() too.
  ++reads_;
  if (fail_reads_) return {std::nullopt, false};
  auto found = entries_.find(secret_target(name));
  // The flag tells a missing entry (true) from a failed read (false).
  if (found == entries_.end()) return {std::nullopt, true};
  return {secret_text(found->second), true};
}

Result<void> Secrets::write(std::string_view name, std::string_view text) {
  std::lock_guard lock(mutex_);
  if (write_error_) return fail(*write_error_);
  entries_[secret_target(name)] = std::string(text);
  return {};
}

Result<void> Secrets::remove(std::string_view name) {
  std::lock_guard lock(mutex_);
  if (remove_error_) return fail(*remove_error_);
  // Erasing an absent key does nothing, so removing an unknown secret succeeds.
  entries_.erase(secret_target(name));
  return {};
}

void Secrets::fail_reads(bool fail) {
  std::lock_guard lock(mutex_);
  fail_reads_ = fail;
}

void Secrets::fail_writes(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  write_error_ = std::move(error);
}

void Secrets::fail_removes(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  remove_error_ = std::move(error);
}

void Secrets::put_raw(std::string target, std::string bytes) {
  std::lock_guard lock(mutex_);
  entries_[std::move(target)] = std::move(bytes);
}

int Secrets::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

std::map<std::string, std::string> Secrets::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

}  // namespace tolvenmarch::platform::sim
