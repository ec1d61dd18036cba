// A one-shot cancel signal between the router, which keeps the sending end while an attempt runs,
// and the attempt, which holds the receiving end. Firing the sender wakes the receiver's callback;
// dropping the sender without firing closes the receiver, which wakes the callback the same way;
// once the receiver is gone, a fire does nothing.
#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace tolvenmarch::provider {

struct CancelState;

class CancelSender {
 public:
  CancelSender() = default;
  explicit CancelSender(std::shared_ptr<CancelState> state) : state_(std::move(state)) {}
  CancelSender(CancelSender&&) noexcept = default;
  CancelSender& operator=(CancelSender&& other) noexcept;
  ~CancelSender();  // closes the receiver
  void fire();

 private:
  std::shared_ptr<CancelState> state_;
};

class CancelReceiver {
 public:
  CancelReceiver() = default;
  explicit CancelReceiver(std::shared_ptr<CancelState> state) : state_(std::move(state)) {}
  CancelReceiver(CancelReceiver&&) noexcept = default;
  CancelReceiver& operator=(CancelReceiver&& other) noexcept;
  ~CancelReceiver();

  // Runs `callback` once when the sender fires or is dropped: at once (on this thread) when that
  // has happened already, else on the thread that fires. A later call replaces an unfired callback.
  void on_cancel(std::function<void()> callback);
  // Whether the signal fired or the sender is gone.
  bool cancelled() const;
  // Runs `pass` unless the signal has fired or the sender is gone; false when it did not run. A fire
  // on another thread waits until `pass` has returned, so once a fire has returned nothing passes
  // here any more. `pass` must not wait for another thread; it may fire this signal itself.
  bool pass_unless_cancelled(const std::function<void()>& pass) const;
  bool valid() const { return state_ != nullptr; }

 private:
  std::shared_ptr<CancelState> state_;
};

std::pair<CancelSender, CancelReceiver> make_cancel_signal();

}  // namespace tolvenmarch::provider
