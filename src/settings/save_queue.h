// The settings saves that the event-loop thread asks for (the tray's AI choice and pause, the tray
// notice's mark): each runs as a blocking job, one after another in the order they were asked for, so
// the loop never waits for the disk and two tray clicks are saved in the order they were made. Each
// save still takes its place in the store's one save order (SettingsStore::update).
//
// At the program's end the saves already asked for are written before the store goes, within
// kSavesAtEndBound: a save flushes twice, which a slow or failing disk (an encrypted home on a USB
// disk, a network home) can hold up for seconds each. What is still not written then is named in the
// log as lost.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tolvenmarch::shell {
class App;
}

namespace tolvenmarch::settings {

class SettingsStore;

inline constexpr std::chrono::milliseconds kSavesAtEndBound{10000};

class SaveQueue : public std::enable_shared_from_this<SaveQueue> {
 public:
  using Job = std::function<void()>;
  // `spawn` runs a job on a thread that may wait (the blocking pool).
  explicit SaveQueue(std::function<void(Job)> spawn) : spawn_(std::move(spawn)) {}

  // Any thread: `job` runs after every job posted before it has ended. `what` names the save in the
  // log when the end cuts it short ("the tray's pause").
  void post(std::string what, Job job);

  // Any thread: waits at most `bound` until every job posted so far has ended; from then on the queue
  // runs nothing more (a job not started, or posted later, is dropped and named in the log, as is
  // one still being written). True when everything posted was written.
  bool finish(std::chrono::milliseconds bound);

 private:
  struct Waiting {
    std::string what;
    Job job;
  };
  void run_waiting();

  std::function<void(Job)> spawn_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::deque<Waiting> waiting_;
  std::string running_what_;
  bool running_ = false;
  bool closed_ = false;
};

// Any thread: runs `job` through the app's save queue (made and managed on first use, and finished
// at the app's end), off the loop.
void save_off_the_loop(shell::App& app, std::string what, SaveQueue::Job job);

// Any thread: at the app's end, waits at most kSavesAtEndBound for the saves of `store` under way or
// waiting for their turn (a page's save) before the store goes, and logs one still being written.
void finish_store_saves_at_end(shell::App& app, std::shared_ptr<SettingsStore> store);

}  // namespace tolvenmarch::settings
