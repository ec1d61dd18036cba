#include "util/clock.h"

#include <algorithm>
#include <map>
#include <thread>
#include <utility>

#include "util/log.h"
#include "util/runtime.h"

namespace tolvenmarch::clock {

std::int64_t ms_since_epoch(std::chrono::system_clock::time_point time) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

// A timer's callback and whether it still waits. The callback is moved out exactly once: either to
// run it or to drop it on cancel. While it runs, `runner` is its thread, so that a cancel from
// another thread can wait for it to return (and a cancel from inside the callback does not).
struct Timer::State {
  std::mutex mutex;
  std::condition_variable returned;
  std::function<void()> callback;
  bool waiting = true;
  std::optional<std::thread::id> runner;

  explicit State(std::function<void()> fn) : callback(std::move(fn)) {}

  // Runs the callback when it still waits. What it captured is released before a waiting cancel
  // returns.
  void run() {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex);
      if (!waiting) return;
      waiting = false;
      runner = std::this_thread::get_id();
      fn = std::move(callback);
    }
    fn();
    fn = nullptr;
    {
      std::lock_guard lock(mutex);
      runner.reset();
    }
    returned.notify_all();
  }

  // Drops the callback when it still waits (true); otherwise waits until a run on another thread
  // has returned (false).
  bool cancel() {
    std::function<void()> dropped;  // destroyed outside the lock
    std::unique_lock lock(mutex);
    if (waiting) {
      waiting = false;
      dropped = std::move(callback);
      return true;
    }
    returned.wait(lock, [&] { return !runner || *runner == std::this_thread::get_id(); });
    return false;
  }
};

bool Timer::cancel() {
  if (!state_) return false;
  return state_->cancel();
}

bool Timer::pending() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return state_->waiting;
}

bool Timer::live() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return state_->waiting || state_->runner.has_value();
}

// ---- StoppableClock ----------------------------------------------------------------------------

StoppableClock::StoppableClock(std::shared_ptr<Clock> inner) : inner_(std::move(inner)) {}

std::int64_t StoppableClock::system_ms() const { return inner_->system_ms(); }

Instant StoppableClock::monotonic() const { return inner_->monotonic(); }

void StoppableClock::sleep(Duration duration) { inner_->sleep(duration); }

Timer StoppableClock::after(Duration duration, std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  // Once stopped, the callback goes with the argument, after the lock is let go.
  if (stopped_) return {};
  std::erase_if(timers_, [](const Timer& timer) { return !timer.live(); });
  Timer timer = inner_->after(duration, std::move(callback));
  timers_.push_back(timer);
  return timer;
}

void StoppableClock::stop() {
  std::vector<Timer> timers;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    timers.swap(timers_);
  }
  for (auto& timer : timers) timer.cancel();
}

// ---- SystemClock -------------------------------------------------------------------------------

// One thread per clock, started with the first timer, runs callbacks in due order.
struct SystemClock::Worker {
  std::mutex mutex;
  std::condition_variable wake;
  std::multimap<Instant, std::shared_ptr<Timer::State>> queue;  // equal instants keep insertion order
  bool stopping = false;
  std::thread thread;

  void run() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      if (queue.empty()) {
        wake.wait(lock);
        continue;
      }
      auto first = queue.begin();
      if (std::chrono::steady_clock::now() < first->first) {
        wake.wait_until(lock, first->first);
        continue;
      }
      auto state = std::move(first->second);
      queue.erase(first);
      lock.unlock();
      state->run();
      lock.lock();
    }
  }
};

SystemClock::SystemClock() : worker_(std::make_unique<Worker>()) {}

SystemClock::~SystemClock() {
  {
    std::lock_guard lock(worker_->mutex);
    worker_->stopping = true;
  }
  worker_->wake.notify_all();
  if (worker_->thread.joinable()) worker_->thread.join();
}

std::int64_t SystemClock::system_ms() const { return ms_since_epoch(std::chrono::system_clock::now()); }

Instant SystemClock::monotonic() const { return std::chrono::steady_clock::now(); }

void SystemClock::sleep(Duration duration) {
  if (duration > Duration::zero()) std::this_thread::sleep_for(duration);
}

// Called with the worker's lock held. When no thread can be made, timers wait until a later call
// manages to start one.
void SystemClock::start_worker() {
  Worker* worker = worker_.get();
  auto thread = runtime::spawn_named_thread("clock-timers", [worker] { worker->run(); });
  if (thread) {
    worker_->thread = std::move(*thread);
  } else {
    log::get("tolvenmarch_lib::clock")->error("timers cannot run: {}", thread.error());
  }
}

Timer SystemClock::after(Duration duration, std::function<void()> callback) {
  auto state = std::make_shared<Timer::State>(std::move(callback));
  auto due = std::chrono::steady_clock::now() + std::max(duration, Duration::zero());
  {
    std::lock_guard lock(worker_->mutex);
    if (!worker_->thread.joinable()) start_worker();
    worker_->queue.emplace(due, state);
  }
  worker_->wake.notify_all();
  return Timer(std::move(state));
}

// ---- VirtualClock ------------------------------------------------------------------------------

VirtualClock::VirtualClock(std::int64_t start_system_ms) : start_system_ms_(start_system_ms) {}

std::int64_t VirtualClock::system_ms() const {
  std::lock_guard lock(mutex_);
  auto ms = start_system_ms_ + std::chrono::duration_cast<std::chrono::milliseconds>(now_).count();
  return ms < 0 ? 0 : ms;
}

Instant VirtualClock::monotonic() const {
  std::lock_guard lock(mutex_);
  return Instant(std::chrono::duration_cast<Instant::duration>(now_));
}

void VirtualClock::sleep(Duration duration) {
  std::unique_lock lock(mutex_);
  if (duration <= Duration::zero()) return;
  Duration end = now_ + duration;
  ++sleepers_;
  auto mine = sleep_ends_.insert(end);
  changed_.notify_all();
  changed_.wait(lock, [&] { return now_ >= end; });
  sleep_ends_.erase(mine);
  --sleepers_;
  changed_.notify_all();
}

Timer VirtualClock::after(Duration duration, std::function<void()> callback) {
  auto state = std::make_shared<Timer::State>(std::move(callback));
  std::lock_guard lock(mutex_);
  timers_.push_back({now_ + std::max(duration, Duration::zero()), next_order_++, state});
  return Timer(std::move(state));
}

std::shared_ptr<Timer::State> VirtualClock::take_due(Duration limit, Duration& due) {
  std::erase_if(timers_, [](const Entry& entry) {
    std::lock_guard lock(entry.state->mutex);
    return !entry.state->waiting;
  });
  auto earliest = std::min_element(timers_.begin(), timers_.end(), [](const Entry& a, const Entry& b) {
    return a.due != b.due ? a.due < b.due : a.order < b.order;
  });
  if (earliest == timers_.end() || earliest->due > limit) return nullptr;
  auto state = std::move(earliest->state);
  due = earliest->due;
  timers_.erase(earliest);
  return state;
}

void VirtualClock::advance(Duration duration) {
  std::lock_guard advancing(advancing_);
  std::unique_lock lock(mutex_);
  Duration end = now_ + std::max(duration, Duration::zero());
  for (;;) {
    Duration due{};
    auto state = take_due(end, due);
    if (!state) break;
    now_ = std::max(now_, due);
    changed_.notify_all();
    lock.unlock();
    state->run();
    lock.lock();
  }
  now_ = end;
  changed_.notify_all();
}

std::size_t VirtualClock::pending_timers() const {
  std::lock_guard lock(mutex_);
  return std::count_if(timers_.begin(), timers_.end(), [](const Entry& entry) {
    std::lock_guard state_lock(entry.state->mutex);
    return entry.state->waiting;
  });
}

std::size_t VirtualClock::sleepers() const {
  std::lock_guard lock(mutex_);
  return sleepers_;
}

std::optional<Duration> VirtualClock::wait_for_next_wake(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  bool ready = changed_.wait_for(lock, limit, [&] { return !sleep_ends_.empty() && *sleep_ends_.begin() > now_; });
  if (!ready) return std::nullopt;
  return *sleep_ends_.begin() - now_;
}

bool VirtualClock::wait_for_sleepers(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return sleepers_ >= count; });
}

}  // namespace tolvenmarch::clock
