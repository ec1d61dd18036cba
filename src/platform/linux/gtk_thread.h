// How a GTK-bound platform part reaches the GTK thread: the shell's event loop, handed over when the
// part is made in the desktop attach step. A call on the loop thread runs inline; from another
// thread it is posted and waited for with a bound.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace tolvenmarch::platform::linux {

struct GtkThread {
  std::function<void(std::function<void()>)> post;  // any thread: queue a job on the GTK loop
  std::function<bool()> on_thread;                   // any thread: true on the GTK loop thread
};

// Runs `job` on the GTK thread and waits up to `limit` for it to finish. False when it did not run
// in time; it is then skipped if it has not started.
inline bool run_on_gtk(const GtkThread& gtk, std::function<void()> job, std::chrono::milliseconds limit) {
  if (gtk.on_thread()) {
    job();
    return true;
  }
  struct State {
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
    bool given_up = false;
  };
  auto state = std::make_shared<State>();
  gtk.post([state, job = std::move(job)] {
    {
      std::lock_guard lock(state->mutex);
      if (state->given_up) return;
    }
    job();
    std::lock_guard lock(state->mutex);
    state->done = true;
    state->done_changed.notify_all();
  });
  std::unique_lock lock(state->mutex);
  if (state->done_changed.wait_for(lock, limit, [&] { return state->done; })) return true;
  state->given_up = true;
  return false;
}

}  // namespace tolvenmarch::platform::linux
