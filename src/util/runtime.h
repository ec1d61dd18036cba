// The asynchronous runtime: a pool of task threads for short work and coroutines, and a separate pool
// for blocking work (capture, paste, SQLite copies, secrets, dialogs that wait), so blocking never
// starves tasks. Both are Asio thread pools; code that wants C++20 awaitables takes the pool's
// executor (include <boost/asio/thread_pool.hpp> there, and util/runtime_await.h for `on_blocking`).
// Long-lived threads of their own ("selection-hooks", "selection-watch", the retention loop) are
// started with spawn_named_thread. The event-loop executor belongs to the shell, not here.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "util/result.h"

namespace boost::asio {
class thread_pool;
}

namespace tolvenmarch::runtime {

// The kernel keeps at most 15 bytes of a thread name; longer names are cut there, never inside a
// UTF-8 sequence.
inline constexpr std::size_t kThreadNameMax = 15;
std::string thread_name(std::string_view name);

// Starts a thread running `fn` under `name` (cut as above). The error says why it could not start.
Result<std::thread> spawn_named_thread(std::string_view name, std::function<void()> fn);

// Runs `fn` on a new thread with a stack of `stack_bytes` and waits for it to end. The error says why
// the thread could not be created.
Result<void> run_with_stack(std::size_t stack_bytes, std::function<void()> fn);

struct Options {
  std::size_t task_threads = 0;       // 0: one per processor, at least 2
  std::size_t blocking_threads = 32;  // waits can be long (a dialog), so keep some headroom
};

class Runtime {
 public:
  explicit Runtime(Options options = {});
  ~Runtime();  // stops both pools and joins their threads; queued work that has not started is dropped
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Queues `fn` on the task pool / the blocking pool. Any thread. After shutdown_within `fn` is
  // dropped without running.
  void spawn(std::function<void()> fn);
  void spawn_blocking(std::function<void()> fn);

  boost::asio::thread_pool& tasks();
  boost::asio::thread_pool& blocking();

  // Stops taking work and waits until every running piece has returned. Called by the destructor.
  void shutdown();

  // Stops taking work and waits at most `bound` for the running pieces. True when all returned;
  // false when some still run: their threads are left to end on their own (the pools stay alive
  // until they do) and this runtime no longer waits for them.
  bool shutdown_within(std::chrono::milliseconds bound);

 private:
  std::mutex mutex_;  // guards the two pointers, which shutdown_within gives away
  std::shared_ptr<boost::asio::thread_pool> tasks_;
  std::shared_ptr<boost::asio::thread_pool> blocking_;
};

}  // namespace tolvenmarch::runtime
