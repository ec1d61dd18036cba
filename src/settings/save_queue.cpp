/*
 * Runs save jobs one at a time on a blocking thread, with at most one runner per queue. A caller's
 * job goes through the app's shared queue into the deque, and the runner takes jobs from the front
 * until none is left or the queue is closed. One mutex guards the deque and the flags, but jobs
 * run outside it, so posting never waits for a job. The end hooks wait for a bounded time.
 */
#include "settings/save_queue.h"

#include "settings/settings_store.h"
#include "shell/app.h"
#include "util/log.h"

namespace tolvenmarch::settings {
namespace {

std::shared_ptr<spdlog::logger> logger() { return log::get("tolvenmarch_lib::settings"); }

}  // namespace

void SaveQueue::post(std::string what, Job job) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) {
      logger()->warn("the program is ending: {} was not saved", what);
      return;
    }
    waiting_.push_back({std::move(what), std::move(job)});
    // The runner at work takes this entry too: it clears `running_` under the same lock in which
    // it finds the deque empty, so no entry is left without a runner.
    if (running_) return;
    running_ = true;
  }
  // The captured pointer keeps the queue alive until the runner returns.
  spawn_([self = shared_from_this()] { self->run_waiting(); });
}

void SaveQueue::run_waiting() {
  for (;;) {
    Job job;
    {
      std::lock_guard lock(mutex_);
      if (waiting_.empty() || closed_) {
        running_ = false;
        running_what_.clear();
        idle_.notify_all();
        return;
      }
      job = std::move(waiting_.front().job);
      running_what_ = std::move(waiting_.front().what);
      waiting_.pop_front();
    }
    job();
  }
}

bool SaveQueue::finish(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  // Both tests are needed: during the last job the deque is already empty, but `running_` is still
  // true.
  const bool written = idle_.wait_for(lock, bound, [this] { return !running_ && waiting_.empty(); });
  closed_ = true;
  if (written) return true;
  if (running_) logger()->warn("quitting while a settings save is still being written after {} ms: {} may be lost", bound.count(), running_what_);
  for (const auto& left : waiting_)
    logger()->warn("quitting before a settings save could start within {} ms: {} was not saved", bound.count(), left.what);
  waiting_.clear();
  return false;
}

void save_off_the_loop(shell::App& app, std::string what, SaveQueue::Job job) {
  auto queue = app.states().get<SaveQueue>();
  if (!queue) {
    // The first state managed stays: two threads that get here at once share one queue.
    auto made = std::make_shared<SaveQueue>([&app](SaveQueue::Job run) { app.spawn_blocking(std::move(run)); });
    // Only the thread whose queue was kept registers the end hook, so it is registered once; the
    // other thread's `made` is dropped and the lookup below gives it the kept queue.
    if (app.states().manage(made)) app.on_end([made] { made->finish(kSavesAtEndBound); });
    queue = app.states().get<SaveQueue>();
  }
  if (!queue) {
    logger()->warn("the program is ending: {} was not saved", what);
    return;
  }
  queue->post(std::move(what), std::move(job));
}

void finish_store_saves_at_end(shell::App& app, std::shared_ptr<SettingsStore> store) {
  app.on_end([store = std::move(store)] {
    if (!store->wait_for_saves(kSavesAtEndBound))
      logger()->warn("quitting while a settings save is still being written after {} ms: it may be lost",
                     kSavesAtEndBound.count());
  });
}

}  // namespace tolvenmarch::settings
