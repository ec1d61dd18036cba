// How a GTK-bound platform part reaches the GTK thread: the shell's event loop, handed over when the
// part is made in the desktop attach step. A call on the loop thread runs inline; from another
// thread it is posted and waited for with a bound.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tolvenmarch::platform::linux {

struct GtkThread {
  std::function<void(std::function<void()>)> post;  // any thread: queue a job on the GTK loop
  std::function<bool()> on_thread;                   // any thread: true on the GTK loop thread
};

// What becomes of a job the wait gave up on before it started: skipped, or run when the loop gets to
// it (a change of the desktop that must not be lost, such as a shortcut's grab or release).
enum class IfLate { skip, run };

// Runs `job` on the GTK thread and waits up to `limit` for it to finish. False when it did not run
// in time; it is then skipped if it has not started (unless `if_late` says run), and runs to its end
// if it has (so it captures nothing of the caller's by reference).
inline bool run_on_gtk(const GtkThread& gtk, std::function<void()> job, std::chrono::milliseconds limit,
                       IfLate if_late = IfLate::skip) {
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
  gtk.post([state, if_late, job = std::move(job)] {
    {
      std::lock_guard lock(state->mutex);
      if (state->given_up && if_late == IfLate::skip) return;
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

// Runs `job` on the GTK thread and waits up to `limit` for what it gives; none when it did not finish
// in time. The job keeps its answer in state of its own, so one that runs on after the wait gave up
// writes nothing the caller still owns: it must capture by value.
template <typename T>
std::optional<T> ask_gtk(const GtkThread& gtk, std::function<T()> job, std::chrono::milliseconds limit) {
  auto answer = std::make_shared<std::optional<T>>();
  if (!run_on_gtk(gtk, [answer, job = std::move(job)] { *answer = job(); }, limit)) return std::nullopt;
  return std::move(*answer);
}

}  // namespace tolvenmarch::platform::linux
