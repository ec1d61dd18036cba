// Collects the stream events an attempt or a run sends, and waits (bounded) for its end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "records/stream_event.h"
#include "util/json_writer.h"

namespace tolvenmarch::testing {

// One mutex guards both the stored events and the finish count, so a test may read them while
// another thread is still adding. Each change wakes the waiters, and a wait tests the stored state
// rather than the signal, so an event or finish that came before the wait began still counts.
// Readers get copies.
class EventLog {
 public:
  void add(records::StreamEvent event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }
  void finish() {
    std::lock_guard lock(mutex_);
    // Counted rather than flagged, so a test can tell a second finish (2) from a single one.
    ++finished_;
    changed_.notify_all();
  }
  bool wait_finished(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return finished_ > 0; });
  }
  bool wait_events(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return events_.size() >= count; });
  }
  int finished_count() {
    std::lock_guard lock(mutex_);
    return finished_;
  }
  std::vector<records::StreamEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The `type` words in order, e.g. "started delta delta done".
  std::string types() {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& e : events_) out += (out.empty() ? "" : " ") + std::string(records::event_type(e));
    return out;
  }
  // Searches from the newest event back; with no event of type T it returns a default T, which
  // looks the same as a stored default one.
  template <class T>
  T last() {
    std::lock_guard lock(mutex_);
    for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
      if (auto* e = std::get_if<T>(&*it)) return *e;
    }
    return T{};
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<records::StreamEvent> events_;
  int finished_ = 0;
};

}  // namespace tolvenmarch::testing
