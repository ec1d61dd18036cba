// Time for every feature comes through one injectable Clock: wall-clock milliseconds since the Unix
// epoch, a monotonic instant, sleep, and one-shot timers (`after`) that return a cancellable handle.
// SystemClock is the real one (timers on one named thread per clock); VirtualClock is for tests: its
// time moves only when `advance` is called, which fires due timers in time order (ties in the order
// they were made) and wakes threads sleeping on it, so hours of waiting pass in microseconds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace tolvenmarch::clock {

using Duration = std::chrono::nanoseconds;
using Instant = std::chrono::steady_clock::time_point;

// Milliseconds since the Unix epoch; a time before 1970 gives 0.
std::int64_t ms_since_epoch(std::chrono::system_clock::time_point time);

// The handle of one timer. Dropping the handle does not cancel the timer: an owner that its timer's
// callback reaches cancels the timer before it is freed.
class Timer {
 public:
  struct State;

  Timer() = default;
  explicit Timer(std::shared_ptr<State> state) : state_(std::move(state)) {}

  // Stops the callback from running and releases it. True when this call stopped it; false when it
  // has already started, was cancelled before, or the handle is empty. When the callback is running
  // on another thread, waits until it has returned and released what it captured: once cancel
  // returns, the callback cannot touch its owner, which may then be freed. Callbacks are short (see
  // Clock::after) and must not wait for the thread that cancels them.
  bool cancel();
  // Whether the callback is still waiting to run.
  bool pending() const;
  // Whether the callback still waits or is running now (false once it has returned and released
  // what it captured, or was cancelled).
  bool live() const;

 private:
  std::shared_ptr<State> state_;
};

class Clock {
 public:
  virtual ~Clock() = default;

  virtual std::int64_t system_ms() const = 0;
  virtual Instant monotonic() const = 0;
  // Returns once `duration` has passed on this clock (at once for zero or less).
  virtual void sleep(Duration duration) = 0;
  // Runs `callback` once, `duration` from now, on the clock's own thread (SystemClock) or on the
  // thread that advances time (VirtualClock). Callbacks must be short: post longer work elsewhere.
  virtual Timer after(Duration duration, std::function<void()> callback) = 0;
};

class SystemClock final : public Clock {
 public:
  SystemClock();
  ~SystemClock() override;  // pending timers are dropped without running
  SystemClock(const SystemClock&) = delete;
  SystemClock& operator=(const SystemClock&) = delete;

  std::int64_t system_ms() const override;
  Instant monotonic() const override;
  void sleep(Duration duration) override;
  Timer after(Duration duration, std::function<void()> callback) override;

  struct Worker;

 private:
  void start_worker();

  std::unique_ptr<Worker> worker_;
};

// Another clock's time and timers until stop(): then every timer made through it that still waits
// is dropped, one that runs is waited for, and timers asked for later are never made (their
// callbacks are dropped at once). The shell's clock: timer callbacks post to the runtime, so they all
// end before the runtime stops.
class StoppableClock final : public Clock {
 public:
  explicit StoppableClock(std::shared_ptr<Clock> inner);
  StoppableClock(const StoppableClock&) = delete;
  StoppableClock& operator=(const StoppableClock&) = delete;

  std::int64_t system_ms() const override;
  Instant monotonic() const override;
  void sleep(Duration duration) override;
  Timer after(Duration duration, std::function<void()> callback) override;

  // Any thread but a timer callback of this clock. What the dropped callbacks captured is released
  // on the calling thread.
  void stop();

 private:
  std::shared_ptr<Clock> inner_;
  std::mutex mutex_;
  bool stopped_ = false;
  std::vector<Timer> timers_;  // live ones, and some that have ended since the last look
};

class VirtualClock final : public Clock {
 public:
  // Wall-clock time starts at `start_system_ms` (may be negative to model a clock before 1970);
  // monotonic time starts at the zero instant.
  explicit VirtualClock(std::int64_t start_system_ms = 1'700'000'000'000);
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;

  std::int64_t system_ms() const override;
  Instant monotonic() const override;
  // Blocks (in real time) until another thread has advanced this clock past the end of the sleep.
  void sleep(Duration duration) override;
  Timer after(Duration duration, std::function<void()> callback) override;

  // Moves time forward by `duration`, stopping at each due timer to run it; timers made by callbacks
  // run in the same call when they fall due inside it. Must not be called from a timer callback.
  void advance(Duration duration);

  // Timers still waiting to run.
  std::size_t pending_timers() const;
  // Threads inside sleep() right now.
  std::size_t sleepers() const;
  // Waits up to `limit` real time until at least `count` threads sleep on this clock; lets a test
  // advance only once the thread under test has reached its sleep.
  bool wait_for_sleepers(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Waits up to `limit` real time until a thread sleeps on this clock and every sleeping thread's
  // end is still ahead; then the time until the earliest end. Lets a test move time to exactly the
  // next wake-up of the thread under test, step by step.
  std::optional<Duration> wait_for_next_wake(std::chrono::milliseconds limit);

 private:
  struct Entry {
    Duration due;
    std::uint64_t order;
    std::shared_ptr<Timer::State> state;
  };
  // Removes and returns the earliest pending timer due at or before `limit`, if any.
  std::shared_ptr<Timer::State> take_due(Duration limit, Duration& due);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::mutex advancing_;
  Duration now_{0};
  std::int64_t start_system_ms_;
  std::uint64_t next_order_ = 0;
  std::size_t sleepers_ = 0;
  std::multiset<Duration> sleep_ends_;
  std::vector<Entry> timers_;
};

}  // namespace tolvenmarch::clock
