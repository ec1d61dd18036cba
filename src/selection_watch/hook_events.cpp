/*
 * A mutex-guarded queue whose receiver sleeps until an event arrives or the channel is closed.
 */
#include "selection_watch/hook_events.h"

namespace tolvenmarch::selection_watch {

bool Channel::send(HookEvent event) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    queue_.push_back(event);
  }
  arrived_.notify_one();
  return true;
}

std::optional<HookEvent> Channel::receive() {
  std::unique_lock lock(mutex_);
  arrived_.wait(lock, [this] { return closed_ || !queue_.empty(); });
  // Tests the queue and not closed_, so events sent before the close are still delivered.
  if (queue_.empty()) return std::nullopt;
  HookEvent event = queue_.front();
  queue_.pop_front();
  return event;
}

void Channel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  arrived_.notify_all();
}

}  // namespace tolvenmarch::selection_watch
