// The application handle: what commands, tasks and features reach the shell through. It owns the
// event loop, the windows, the managed states, the events, the bridge and the task pool.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge.h"
#include "shell/event_loop.h"
#include "shell/events.h"
#include "shell/managed_states.h"
#include "shell/window.h"
#include "util/result.h"

namespace tolvenmarch::shell {

class App;

// Builds the desktop side of a window (GTK or simulated). Loop thread.
class WindowFactory {
 public:
  virtual ~WindowFactory() = default;
  virtual Result<std::shared_ptr<Window>> create(App& app, const WindowOptions& options) = 0;
};

struct AppOptions {
  std::size_t task_threads = 4;
  // Opens an https address in the desktop's browser (links a page follows). Any thread.
  std::function<void(const std::string&)> open_in_browser;
};

class App {
 public:
  App(std::unique_ptr<EventLoop> loop, std::unique_ptr<WindowFactory> windows, AppOptions options = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  EventLoop& loop() { return *loop_; }           // any thread
  ManagedStates& states() { return states_; }    // any thread
  Events& events() { return events_; }           // any thread
  Bridge& bridge() { return bridge_; }           // loop thread, or before the loop runs

  // Loop thread. Creates a hidden window; its page is attached to the events. A label already in
  // use fails.
  Result<std::shared_ptr<Window>> create_window(const WindowOptions& options);

  // Any thread. The window with `label`, or null.
  std::shared_ptr<Window> window(std::string_view label) const;
  std::vector<std::shared_ptr<Window>> windows() const;

  // Any thread. Runs `job` as a task on the asynchronous runtime.
  void spawn_task(std::function<void()> job);

  // Any thread. Hands an https address to the desktop's browser; other addresses are refused.
  void open_in_browser(const std::string& url);

  // Loop thread: runs the event loop until quit(). Any thread: quit().
  void run();
  void quit();

 private:
  struct Pool;

  std::unique_ptr<EventLoop> loop_;
  std::unique_ptr<WindowFactory> window_factory_;
  AppOptions options_;
  ManagedStates states_;
  Events events_;
  Bridge bridge_;
  mutable std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows_;
  std::unique_ptr<Pool> pool_;
};

}  // namespace tolvenmarch::shell
