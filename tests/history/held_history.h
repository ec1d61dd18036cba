// Holds a History's connection lock on a thread of its own until released, so that an operation
// that needs the lock stays in progress meanwhile. Should the operation run on the test's own
// thread (where the test would wait for it forever), the lock still goes after a long while, so
// that the test fails instead of hanging.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "history/history.h"

namespace tolvenmarch::test {

class HeldHistory {
 public:
  explicit HeldHistory(history::History& history) {
    thread_ = std::thread([this, &history] { history.locked([this](auto&, auto) { hold(); }); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return held_; });
  }
  HeldHistory(const HeldHistory&) = delete;
  HeldHistory& operator=(const HeldHistory&) = delete;
  ~HeldHistory() {
    release();
    thread_.join();
  }

  // Whether the lock is still held: not yet released, and not given up.
  bool held() {
    std::lock_guard lock(mutex_);
    return held_;
  }

  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  static constexpr auto kGiveUp = std::chrono::seconds(20);

  void hold() {
    std::unique_lock lock(mutex_);
    held_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, kGiveUp, [this] { return released_; });
    held_ = false;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
  std::thread thread_;
};

}  // namespace tolvenmarch::test
