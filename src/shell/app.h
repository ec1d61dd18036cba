// The application handle: what commands, tasks and features reach the shell through. It owns the
// event loop, the windows, the managed states, the events and the bridge, and holds the one
// asynchronous runtime (task pool and blocking pool) and the clock.
//
// Ending: first what the user already did is finished (a save the tray queued, the user's clipboard
// behind a paste that waits): each such step, registered with on_end, runs on a thread of its own
// within a bound of its own, while the loop still serves (finish_user_work). Then the states are
// released, the clock's timers end, and the runtime stops, waiting at most AppOptions::quit_bound for
// the pieces still running; a body stuck past that is left behind (its answer goes nowhere). Owners
// of threads of their own that hand work to the pools (the HTTP engine) are stopped just before.
#pragma once

#include <atomic>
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
#include "util/clock.h"
#include "util/result.h"
#include "util/runtime.h"

namespace tolvenmarch::shell {

class App;

// Builds the desktop side of a window (GTK or simulated). Loop thread.
class WindowFactory {
 public:
  virtual ~WindowFactory() = default;
  virtual Result<std::shared_ptr<Window>> create(App& app, const WindowOptions& options) = 0;
};

// How long quitting waits for task and blocking work still running.
inline constexpr std::chrono::milliseconds kQuitBound{2000};

struct AppOptions {
  // The runtime and the clock; made here when not given (a runtime with the default pools, the
  // system clock).
  std::shared_ptr<runtime::Runtime> runtime;
  std::shared_ptr<clock::Clock> clock;
  std::chrono::milliseconds quit_bound = kQuitBound;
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
  runtime::Runtime& runtime() { return *runtime_; }  // any thread
  clock::Clock& clock() { return *clock_; }          // any thread
  const std::shared_ptr<clock::Clock>& shared_clock() const { return clock_; }

  // Loop thread. Creates a hidden window; its page is attached to the events. A label already in
  // use fails.
  Result<std::shared_ptr<Window>> create_window(const WindowOptions& options);

  // Any thread. The window with `label`, or null.
  std::shared_ptr<Window> window(std::string_view label) const;
  std::vector<std::shared_ptr<Window>> windows() const;

  // Any thread. Runs `job` as a task on the runtime's task pool (short work that does not block),
  // or on its blocking pool (work that waits: files, SQLite, secrets, child processes).
  void spawn_task(std::function<void()> job);
  void spawn_blocking(std::function<void()> job);

  // Stops the runtime, waiting at most the quit bound; true when everything ended in time. First the
  // clock's timers end (none runs or is made from then on: their callbacks post to the pools), then
  // the owners registered with before_runtime_stops, then the pools. Any thread but a pool thread or
  // a timer callback.
  bool stop_runtime();

  // Releases the managed states, then stops the runtime: what the destructor does, for a caller that
  // has more to do before the shell goes (a restart into an updated program). End steps that
  // finish_user_work has not run run first, without the loop. Any thread but a pool thread or a
  // timer callback.
  bool end();

  // Any thread. `finish` runs once as the program ends, before the states go: a step that finishes
  // what the user already did (a queued save, the user's clipboard put back and handed to the
  // desktop). It must end within a bound of its own; the steps run side by side.
  void on_end(std::function<void()> finish);

  // Loop thread, once run() has returned: runs the end steps, serving the loop until every one has
  // ended (a step may need the loop: the clipboard's owner serves from it). From here on quit()
  // changes nothing: a second signal or Quit does not cut the end short.
  void finish_user_work();

  // Any thread. `stop` runs once, when the runtime stops and before its pools do (in the order
  // given): for a thread of its own whose callbacks post to the pools, which must end first.
  void before_runtime_stops(std::function<void()> stop);

  // Any thread. Hands an https address to the desktop's browser; other addresses are refused.
  void open_in_browser(const std::string& url);

  // Loop thread: runs the event loop until quit(). Any thread: quit(); nothing once the end has begun.
  void run();
  void quit();

 private:
  // Runs the end steps side by side and waits for them; with `serve_loop`, serves the loop meanwhile.
  void run_end_steps(bool serve_loop);

  std::unique_ptr<EventLoop> loop_;
  std::unique_ptr<WindowFactory> window_factory_;
  AppOptions options_;
  ManagedStates states_;
  Events events_;
  Bridge bridge_;
  mutable std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows_;
  std::mutex stoppers_mutex_;
  std::vector<std::function<void()>> stoppers_;
  std::vector<std::function<void()>> end_steps_;  // under stoppers_mutex_
  std::atomic<bool> ending_{false};
  std::shared_ptr<runtime::Runtime> runtime_;
  std::shared_ptr<clock::StoppableClock> timers_;  // the clock below, stopped with the runtime
  std::shared_ptr<clock::Clock> clock_;
};

}  // namespace tolvenmarch::shell
