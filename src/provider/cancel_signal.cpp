/*
 * Joins a sender and a receiver through one shared `CancelState`. The signal fires at most once,
 * by `fire` or when its sender is destroyed or assigned over, and does nothing once the receiver
 * is gone. Where both locks are needed, `passing` is taken before `mutex`; keep that order or two
 * threads can deadlock.
 */
#include "provider/cancel_signal.h"

#include <mutex>

namespace tolvenmarch::provider {

struct CancelState {
  // Held while something passes on the receiver's side (`pass_unless_cancelled`) and while the
  // signal fires, so a fire and a pass never overlap. Recursive: what passes may fire the signal.
  std::recursive_mutex passing;
  std::mutex mutex;
  bool fired = false;
  bool receiver_alive = true;
  std::function<void()> callback;

  void fire() {
    std::function<void()> run;
    {
      std::lock_guard gate(passing);
      std::lock_guard lock(mutex);
      if (fired || !receiver_alive) return;
      fired = true;
      run = std::move(callback);
    }
    // Runs with both locks released, so the callback may ask `cancelled()`, which takes the
    // non-recursive `mutex`.
    if (run) run();
  }
};

CancelSender& CancelSender::operator=(CancelSender&& other) noexcept {
  if (this != &other) {
    if (state_) state_->fire();
    state_ = std::move(other.state_);
  }
  return *this;
}

CancelSender::~CancelSender() {
  if (state_) state_->fire();
}

void CancelSender::fire() {
  if (state_) state_->fire();
}

CancelReceiver& CancelReceiver::operator=(CancelReceiver&& other) noexcept {
  if (this != &other) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      state_->callback = nullptr;
    }
    state_ = std::move(other.state_);
  }
  return *this;
}

CancelReceiver::~CancelReceiver() {
  if (!state_) return;
  // Declared before the lock so that it is destroyed after it: whatever the callback captured is
  // freed with `mutex` released.
  std::function<void()> dropped;
  std::lock_guard lock(state_->mutex);
  state_->receiver_alive = false;
  dropped = std::move(state_->callback);
}

void CancelReceiver::on_cancel(std::function<void()> callback) {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->fired) {
      state_->callback = std::move(callback);
      return;
    }
  }
  // The signal fired before anyone listened, so the callback runs now, on the caller's thread.
  callback();
}

bool CancelReceiver::cancelled() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return state_->fired;
}

bool CancelReceiver::pass_unless_cancelled(const std::function<void()>& pass) const {
  if (!state_) {
    pass();
    return true;
  }
  // Held until `pass` returns: a fire on another thread waits for it, and later passes are
  // refused.
  std::lock_guard gate(state_->passing);
  {
    std::lock_guard lock(state_->mutex);
    if (state_->fired) return false;
  }
  pass();
  return true;
}

std::pair<CancelSender, CancelReceiver> make_cancel_signal() {
  auto state = std::make_shared<CancelState>();
  return {CancelSender(state), CancelReceiver(state)};
}

}  // namespace tolvenmarch::provider
