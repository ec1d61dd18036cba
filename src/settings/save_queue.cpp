#include "settings/save_queue.h"

#include "shell/app.h"

namespace tolvenmarch::settings {

void SaveQueue::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    waiting_.push_back(std::move(job));
    if (running_) return;
    running_ = true;
  }
  spawn_([self = shared_from_this()] { self->run_waiting(); });
}

void SaveQueue::run_waiting() {
  for (;;) {
    Job job;
    {
      std::lock_guard lock(mutex_);
      if (waiting_.empty()) {
        running_ = false;
        return;
      }
      job = std::move(waiting_.front());
      waiting_.pop_front();
    }
    job();
  }
}

void save_off_the_loop(shell::App& app, SaveQueue::Job job) {
  auto queue = app.states().get<SaveQueue>();
  if (!queue) {
    // The first state managed stays: two threads that get here at once share one queue.
    app.states().manage(std::make_shared<SaveQueue>([&app](SaveQueue::Job run) { app.spawn_blocking(std::move(run)); }));
    queue = app.states().get<SaveQueue>();
  }
  queue->post(std::move(job));
}

}  // namespace tolvenmarch::settings
