/*
 * Runs posted jobs in order from one mutex-guarded queue, either until it is empty (pump) or until
 * a quit (run). Both take jobs through take(), whose empty result ends their loops.
 */
#include "shell/sim/sim_event_loop.h"

namespace tolvenmarch::shell {

SimEventLoop::SimEventLoop() : owner_(std::this_thread::get_id()) {}

void SimEventLoop::post(Job job) {
  // An empty job in the queue would look like take()'s stop signal and end the loop early.
  if (!job) return;
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  ready_.notify_one();
}

bool SimEventLoop::on_loop_thread() const {
  std::lock_guard lock(mutex_);
  return owner_ == std::this_thread::get_id();
}

Job SimEventLoop::take(bool wait) {
  std::unique_lock lock(mutex_);
  if (wait) ready_.wait(lock, [&] { return !jobs_.empty() || quitting_; });
  // Queued jobs win over quitting: even after the quit job has run, the rest of the queue is
  // served before an empty job is returned.
  if (jobs_.empty()) return {};
  Job job = std::move(jobs_.front());
  jobs_.pop_front();
  return job;
}

std::size_t SimEventLoop::pump() {
  if (!require_loop_thread(*this, "SimEventLoop::pump")) return 0;
  std::size_t ran = 0;
  while (Job job = take(false)) {
    // Runs with the mutex released, so a job may itself call post() or quit().
    job();
    ++ran;
  }
  return ran;
}

void SimEventLoop::run() {
  {
    std::lock_guard lock(mutex_);
    owner_ = std::this_thread::get_id();
    quitting_ = false;
  }
  while (Job job = take(true)) job();
}

void SimEventLoop::quit() {
  {
    std::lock_guard lock(mutex_);
    ++quits_asked_;
  }
  // Posted, so that everything queued before the quit still runs.
  post([this] {
    std::lock_guard lock(mutex_);
    quitting_ = true;
  });
}

std::size_t SimEventLoop::quits_asked() const {
  std::lock_guard lock(mutex_);
  return quits_asked_;
}

std::size_t SimEventLoop::pending() const {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

}  // namespace tolvenmarch::shell
