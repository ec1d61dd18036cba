// The event loop: the one thread that owns the windows and serves page calls. Other threads hand it
// work with post(); posts run in the order they were made (FIFO), each exactly once.
//
// Thread rules, written on every shell function: "any thread" functions may be called from anywhere;
// "loop thread" functions must run on the loop thread and check it with require_loop_thread().
#pragma once

#include <functional>
#include <string_view>

namespace tolvenmarch::shell {

using Job = std::function<void()>;

class EventLoop {
 public:
  virtual ~EventLoop() = default;

  // Any thread. Queues `job` to run on the loop thread after every job posted before it. Never runs
  // it in place, even when called on the loop thread.
  virtual void post(Job job) = 0;

  // Any thread. True on the loop thread.
  virtual bool on_loop_thread() const = 0;

  // Loop thread. Serves posted jobs (and, for the real loop, the desktop) until quit().
  virtual void run() = 0;

  // Any thread. Makes run() return once the jobs posted before this call have run.
  virtual void quit() = 0;
};

// Loop-thread check for loop-only functions: true on the loop thread; otherwise logs an error naming
// `what` and returns false, and the caller refuses the call.
bool require_loop_thread(const EventLoop& loop, std::string_view what);

}  // namespace tolvenmarch::shell
