#include "platform/linux/gtk_test_loop.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "shell/gtk/gtk_event_loop.h"

namespace tolvenmarch::platform::linux {

namespace {

class GtkTestLoop {
 public:
  GtkTestLoop() {
    std::promise<void> ready;
    thread_ = std::thread([this, &ready] {
      gtk_init(nullptr, nullptr);
      loop_ = std::make_unique<shell::GtkEventLoop>();
      ready.set_value();
      loop_->run();
      // What the windows' destruction left queued (redraws, layout, unrefs) runs here, still on
      // this thread.
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
    });
    ready.get_future().wait();
  }

  void post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    if (!stopped_) loop_->post(std::move(job));
  }

  bool on_thread() const { return loop_->on_loop_thread(); }

  // Destroys every window the tests left, quits the loop and waits for its thread to end.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return;
      stopped_ = true;
      loop_->post([] {
        // Held while destroying: a window may take others (its transients) with it.
        GList* windows = gtk_window_list_toplevels();
        for (GList* item = windows; item; item = item->next) g_object_ref(item->data);
        for (GList* item = windows; item; item = item->next) gtk_widget_destroy(GTK_WIDGET(item->data));
        g_list_free_full(windows, g_object_unref);
        gtk_main_quit();
      });
    }
    thread_.join();
  }

 private:
  std::mutex mutex_;
  bool stopped_ = false;
  std::unique_ptr<shell::GtkEventLoop> loop_;
  std::thread thread_;
};

std::mutex started_mutex;
GtkTestLoop* started = nullptr;  // lives to the end of the process: a late post finds it stopped

GtkTestLoop& test_loop() {
  std::lock_guard lock(started_mutex);
  if (!started) started = new GtkTestLoop();
  return *started;
}

class StopGtkLoopAfterTheTests : public ::testing::Environment {
 public:
  void TearDown() override {
    std::lock_guard lock(started_mutex);
    if (started) started->stop();
  }
};

[[maybe_unused]] const auto* const stop_after_tests =
    ::testing::AddGlobalTestEnvironment(new StopGtkLoopAfterTheTests);

}  // namespace

GtkThread gtk_thread() {
  GtkTestLoop& loop = test_loop();
  return {[&loop](std::function<void()> job) { loop.post(std::move(job)); }, [&loop] { return loop.on_thread(); }};
}

}  // namespace tolvenmarch::platform::linux
