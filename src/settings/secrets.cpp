/*
 * Keeps secrets in memory in front of a slower store, including the knowledge that a secret is
 * absent. Reads try the map first and ask the store on a miss; writes and deletes go to the store,
 * then update or drop the entry. `changing_` orders the changes, while `mutex_` guards the map and
 * the change counter and is not held during store calls.
 */
#include "settings/secrets.h"

#include <string.h>

#include "util/same_secret.h"

namespace tolvenmarch::secrets {
namespace {

void wipe(std::optional<std::string>& text) {
  // A plain memset before the memory is freed may be optimised away; explicit_bzero is not.
  if (text && !text->empty()) explicit_bzero(text->data(), text->size());
  text.reset();
}

}  // namespace

SecretCache::SecretCache(std::shared_ptr<platform::Secrets> store) : store_(std::move(store)) {}

SecretCache::~SecretCache() {
  for (auto& [name, text] : kept_) wipe(text);
}

platform::SecretLookup SecretCache::lookup(std::string_view name) {
  std::uint64_t seen = 0;
  {
    std::lock_guard lock(mutex_);
    if (auto found = kept_.find(name); found != kept_.end()) return {found->second, true};
    seen = changes_;
  }
  // The store may wait on the keyring: asked without the lock.
  platform::SecretLookup answer = store_->lookup(name);
  if (answer.answered) {
    std::lock_guard lock(mutex_);
    // Example: a read sees 4 changes, a write raises the count to 5, then the store's older answer
    // arrives. 5 is not 4, so that answer is returned but not kept.
    if (changes_ == seen && !kept_.contains(name)) kept_.emplace(std::string(name), answer.text);
  }
  return answer;
}

Result<void> SecretCache::write(std::string_view name, std::string_view text) {
  std::lock_guard changing(changing_);
  auto written = store_->write(name, text);
  if (written) keep(name, platform::secret_text(std::string(text)));
  else forget(name);
  return written;
}

Result<void> SecretCache::remove(std::string_view name) {
  std::lock_guard changing(changing_);
  auto removed = store_->remove(name);
  if (removed) keep(name, std::nullopt);
  else forget(name);
  return removed;
}

Result<bool> SecretCache::remove_if_same(std::string_view name, std::string_view expected) {
  // `lookup` takes only `mutex_`, so calling it with `changing_` held cannot deadlock.
  std::lock_guard changing(changing_);
  auto now = lookup(name).text;
  bool same = now && same_secret(*now, expected);
  wipe(now);
  if (!same) return false;
  auto removed = store_->remove(name);
  if (removed) keep(name, std::nullopt);
  else forget(name);
  if (!removed) return tl::unexpected(removed.error());
  return true;
}

void SecretCache::keep(std::string_view name, std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  ++changes_;
  auto [at, added] = kept_.try_emplace(std::string(name));
  // Wiped before the assignment, which could free the old buffer with its text still in it.
  if (!added) wipe(at->second);
  at->second = std::move(text);
}

// After a failed write or delete the store's content is not known: the next read asks it.
void SecretCache::forget(std::string_view name) {
  std::lock_guard lock(mutex_);
  // Counted even when nothing is kept under the name, since a read under way may still hold the
  // older answer.
  ++changes_;
  if (auto found = kept_.find(name); found != kept_.end()) {
    wipe(found->second);
    kept_.erase(found);
  }
}

std::shared_ptr<platform::Secrets> cached(std::shared_ptr<platform::Secrets> store) {
  if (!store) return store;
  return std::make_shared<SecretCache>(std::move(store));
}

}  // namespace tolvenmarch::secrets
