#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include "shell/sim_shell.h"

namespace tolvenmarch::shell {
namespace {

// A state whose I/O objects live on the runtime's task pool, as the Claude Code process's pipes do.
// On its way out it checks that the pool still takes work: destroying the timer after its pool is a
// use after free.
struct PoolBoundState {
  PoolBoundState(runtime::Runtime& runtime, std::atomic<bool>& pool_alive_at_end)
      : runtime(runtime), pool_alive_at_end(pool_alive_at_end), timer(runtime.tasks().get_executor()) {
    timer.expires_after(std::chrono::hours(1));
    timer.async_wait([](const boost::system::error_code&) {});
  }
  ~PoolBoundState() {
    auto ran = std::make_shared<std::promise<void>>();
    auto done = ran->get_future();
    runtime.spawn([ran] { ran->set_value(); });
    pool_alive_at_end = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  }
  runtime::Runtime& runtime;
  std::atomic<bool>& pool_alive_at_end;
  boost::asio::steady_timer timer;
};

TEST(AppQuit, StatesAreReleasedWhileTheRuntimesPoolsStillRun) {
  std::atomic<bool> pool_alive_at_end = false;
  testing::SimShell shell;
  shell.app().states().manage(std::make_shared<PoolBoundState>(shell.app().runtime(), pool_alive_at_end));
  shell.destroy();
  EXPECT_TRUE(pool_alive_at_end);
}

}  // namespace
}  // namespace tolvenmarch::shell
