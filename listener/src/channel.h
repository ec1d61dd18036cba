// A first-in first-out channel between threads: any number of senders, one receiver, unbounded or
// with a capacity (a sender then waits while it is full). The receiver sees the channel closed
// once every sender is gone and nothing is left; a send fails once the receiver is gone.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tolvenmarch::listener {

namespace channel_detail {

template <class T>
struct Shared {
  std::mutex mutex;
  std::condition_variable readable;
  std::condition_variable writable;
  std::deque<T> items;
  std::optional<std::size_t> capacity;
  std::size_t senders = 1;
  bool receiver_alive = true;
};

}  // namespace channel_detail

enum class Received { value, empty, closed };

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
  Sender(const Sender& other) : shared_(other.shared_) {
    std::lock_guard lock(shared_->mutex);
    ++shared_->senders;
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~Sender() { release(); }

  // Hands the item over, waiting while a bounded channel is full. False when the receiver is gone.
  bool send(T item) const {
    std::unique_lock lock(shared_->mutex);
    shared_->writable.wait(lock, [&] {
      return !shared_->receiver_alive || !shared_->capacity || shared_->items.size() < *shared_->capacity;
    });
    if (!shared_->receiver_alive) return false;
    shared_->items.push_back(std::move(item));
    shared_->readable.notify_one();
    return true;
  }

 private:
  void release() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    if (--shared_->senders == 0) shared_->readable.notify_all();
  }

  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  ~Receiver() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->receiver_alive = false;
    shared_->items.clear();
    shared_->writable.notify_all();
  }

  // Takes the next item without waiting.
  Received try_receive(T& out) { return receive_until(out, std::chrono::steady_clock::time_point::min()); }

  // Waits up to `limit` for the next item.
  Received receive_for(T& out, std::chrono::steady_clock::duration limit) {
    return receive_until(out, std::chrono::steady_clock::now() + limit);
  }

  // Whether an item waiting now satisfies `pred`; nothing is taken.
  template <class Pred>
  bool any_waiting(const Pred& pred) const {
    std::lock_guard lock(shared_->mutex);
    return std::any_of(shared_->items.begin(), shared_->items.end(), pred);
  }

  // Waits for the next item without limit; nothing once the channel is closed and empty.
  std::optional<T> receive() {
    std::unique_lock lock(shared_->mutex);
    shared_->readable.wait(lock, [&] { return !shared_->items.empty() || shared_->senders == 0; });
    if (shared_->items.empty()) return std::nullopt;
    return take(lock);
  }

 private:
  Received receive_until(T& out, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(shared_->mutex);
    bool ready = shared_->readable.wait_until(lock, deadline, [&] {
      return !shared_->items.empty() || shared_->senders == 0;
    });
    if (!ready) return Received::empty;
    if (shared_->items.empty()) return Received::closed;
    out = take(lock);
    return Received::value;
  }

  T take(std::unique_lock<std::mutex>&) {
    T item = std::move(shared_->items.front());
    shared_->items.pop_front();
    shared_->writable.notify_one();
    return item;
  }

  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

// A new channel; without a capacity it is unbounded.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::optional<std::size_t> capacity = std::nullopt) {
  auto shared = std::make_shared<channel_detail::Shared<T>>();
  shared->capacity = capacity;
  return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace tolvenmarch::listener
