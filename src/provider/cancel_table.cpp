/*
 * Keeps one cancel sender per running request id and settles whether a cancel or a begin came
 * first. Senders are fired or dropped after running_mutex_ is released, since a woken callback may
 * call back into the table.
 */
#include "provider/cancel_table.h"

namespace tolvenmarch::provider {

std::optional<CancelReceiver> CancelTable::begin(std::uint64_t id) {
  auto [sender, receiver] = make_cancel_signal();
  CancelSender replaced;
  {
    std::lock_guard running(running_mutex_);
    {
      std::lock_guard cancelled(cancelled_mutex_);
      if (cancelled_.erase(id) > 0) return std::nullopt;
    }
    auto& slot = running_[id];
    replaced = std::move(slot);
    slot = std::move(sender);
  }
  return std::move(receiver);  // `replaced` is dropped here, outside the lock, closing its receiver
}

void CancelTable::end(std::uint64_t id) {
  // Declared before the lock, so it is destroyed after the unlock.
  CancelSender dropped;
  std::lock_guard running(running_mutex_);
  auto it = running_.find(id);
  if (it == running_.end()) return;
  dropped = std::move(it->second);
  running_.erase(it);
}

void CancelTable::cancel(std::uint64_t id) {
  CancelSender fired;
  {
    // Held across lookup and insert; otherwise a begin in between would miss the mark.
    std::lock_guard running(running_mutex_);
    auto it = running_.find(id);
    if (it != running_.end()) {
      fired = std::move(it->second);
      running_.erase(it);
    } else {
      std::lock_guard cancelled(cancelled_mutex_);
      cancelled_.insert(id);
    }
  }
  fired.fire();
}

}  // namespace tolvenmarch::provider
