#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include "provider/claude_cli.h"
#include "shell/sim_shell.h"
#include "support/temp_dir.h"
#include "util/job.h"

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

// What a timer owner of the program does on the shell's clock, every millisecond: what it posts to
// the pools notes whether the runtime had stopped by then.
struct PostsAfterTheStop {
  std::atomic<bool> stopped = false;
  std::atomic<int> late = 0;
  void ran() {
    if (stopped) ++late;
  }
};

// A timer whose callback posts to the task pool through an executor it holds and is armed again by
// that task (as the attempts' waits and the tool sign-in's polls are).
void repost_through_executor(App& app, std::shared_ptr<PostsAfterTheStop> seen) {
  app.clock().after(std::chrono::milliseconds(1), [&app, seen, executor = app.runtime().tasks().get_executor()] {
    seen->ran();
    boost::asio::post(executor, [&app, seen] {
      seen->ran();
      repost_through_executor(app, seen);
    });
  });
}

// A timer that hands its work to the blocking pool through the shell (as the cloud sign-in's polls
// and the scheduled update checks do).
void repost_through_shell(App& app, std::shared_ptr<PostsAfterTheStop> seen) {
  app.clock().after(std::chrono::milliseconds(1), [&app, seen] {
    seen->ran();
    app.spawn_blocking([&app, seen] {
      seen->ran();
      repost_through_shell(app, seen);
    });
  });
}

// The runtime stops while timers that post to it fire every millisecond: none runs after it, and
// their owners, still alive, go later without a fault (a post to a pool that has gone is a use after
// free, which the sanitizers report).
TEST(AppQuit, NoTimerPostsToTheRuntimeOnceItHasStopped) {
  test::TempDir dir;
  auto job = job::create();
  ASSERT_TRUE(job);
  testing::SimShell shell;
  App& app = shell.app();
  // The Claude Code back end's recycler, looking at its spare every millisecond.
  provider::claude_cli::ClaudeConfig config;
  config.work_dir = dir.path() / "claude-workdir";
  config.env = env::fixed({{"PATH", dir.path().string()}});
  config.recycle_every = std::chrono::milliseconds(1);
  auto cli = provider::claude_cli::ClaudeCli::create(*job, app.runtime().tasks().get_executor(), app.shared_clock(), config);
  cli->start_recycler();
  auto through_executor = std::make_shared<PostsAfterTheStop>();
  auto through_shell = std::make_shared<PostsAfterTheStop>();
  repost_through_executor(app, through_executor);
  repost_through_shell(app, through_shell);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  EXPECT_TRUE(app.stop_runtime());
  through_executor->stopped = true;
  through_shell->stopped = true;
  // Long enough for hundreds of ticks of each timer, had they gone on.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(through_executor->late, 0);
  EXPECT_EQ(through_shell->late, 0);
  // A timer asked for now is never made.
  auto never = std::make_shared<int>(0);
  clock::Timer late = app.clock().after(std::chrono::milliseconds(0), [never] { ++*never; });
  EXPECT_FALSE(late.pending());
  EXPECT_EQ(never.use_count(), 1);
  cli.reset();
  shell.destroy();
}

}  // namespace
}  // namespace tolvenmarch::shell
