// The settings saves that the event-loop thread asks for (the tray's AI choice and pause, the tray
// notice's mark): each runs as a blocking job, one after another in the order they were asked for, so
// the loop never waits for the disk and two tray clicks are saved in the order they were made. Each
// save still takes its place in the store's one save order (SettingsStore::update).
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace tolvenmarch::shell {
class App;
}

namespace tolvenmarch::settings {

class SaveQueue : public std::enable_shared_from_this<SaveQueue> {
 public:
  using Job = std::function<void()>;
  // `spawn` runs a job on a thread that may wait (the blocking pool).
  explicit SaveQueue(std::function<void(Job)> spawn) : spawn_(std::move(spawn)) {}

  // Any thread: `job` runs after every job posted before it has ended.
  void post(Job job);

 private:
  void run_waiting();

  std::function<void(Job)> spawn_;
  std::mutex mutex_;
  std::deque<Job> waiting_;
  bool running_ = false;
};

// Any thread: runs `job` through the app's save queue (made and managed on first use), off the loop.
void save_off_the_loop(shell::App& app, SaveQueue::Job job);

}  // namespace tolvenmarch::settings
