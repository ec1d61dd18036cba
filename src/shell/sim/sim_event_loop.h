// The simulated event loop: a queue of posted jobs that tests pump by hand (pump), or that a
// headless program serves until quit (run). The loop thread is the thread that created it, or the
// thread inside run().
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "shell/event_loop.h"

namespace tolvenmarch::shell {

class SimEventLoop final : public EventLoop {
 public:
  SimEventLoop();

  void post(Job job) override;       // any thread
  bool on_loop_thread() const override;  // any thread
  void run() override;               // loop thread; blocks until quit()
  void quit() override;              // any thread

  // Loop thread. Runs queued jobs, also those they post, until the queue is empty; returns how
  // many ran.
  std::size_t pump();

  // Any thread. Jobs waiting to run.
  std::size_t pending() const;
  // Any thread. How many times quit() was asked.
  std::size_t quits_asked() const;

 private:
  Job take(bool wait);

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> jobs_;
  bool quitting_ = false;
  std::size_t quits_asked_ = 0;
  std::thread::id owner_;
};

}  // namespace tolvenmarch::shell
