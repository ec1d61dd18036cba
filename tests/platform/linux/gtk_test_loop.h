// This test process's GTK loop, on a thread of its own for the whole test run, handed to the
// GTK-bound platform parts as their GTK thread. Only for tests that run with a display.
#pragma once

#include <gtk/gtk.h>

#include <future>
#include <thread>

#include "platform/linux/gtk_thread.h"
#include "shell/gtk/gtk_event_loop.h"

namespace tolvenmarch::platform::linux {

inline GtkThread gtk_thread() {
  static shell::GtkEventLoop* loop = [] {
    std::promise<shell::GtkEventLoop*> made;
    std::thread([&made] {
      gtk_init(nullptr, nullptr);
      auto* owned = new shell::GtkEventLoop();
      made.set_value(owned);
      owned->run();
    }).detach();
    return made.get_future().get();
  }();
  return {[](std::function<void()> job) { loop->post(std::move(job)); }, [] { return loop->on_loop_thread(); }};
}

}  // namespace tolvenmarch::platform::linux
