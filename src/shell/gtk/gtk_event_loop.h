// The real event loop: the GTK main loop on the thread that initialised GTK. Posts are idle sources
// at one priority that own their job (freed by the destroy notify even when the loop ends first),
// so they run in FIFO order and never in place.
#pragma once

#include <thread>

#include "shell/event_loop.h"

namespace tolvenmarch::shell {

class GtkEventLoop final : public EventLoop {
 public:
  // Loop thread: call after gtk_init on the thread that will run the loop.
  GtkEventLoop();

  void post(Job job) override;           // any thread
  bool on_loop_thread() const override;  // any thread
  void run() override;                   // loop thread
  void quit() override;                  // any thread

 private:
  std::thread::id owner_;
};

}  // namespace tolvenmarch::shell
