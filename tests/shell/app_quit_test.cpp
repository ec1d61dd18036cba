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

// What the program's owners of timers post to the runtime: each notes whether it ran after the
// runtime had stopped.
struct PostsAfterTheStop {
  std::atomic<bool> stopped = false;
  std::atomic<int> late = 0;
  void ran() {
    if (stopped) ++late;
  }
};

// How long after the stop the timers fall due: the stop of an idle runtime takes far less.
constexpr std::chrono::milliseconds kDue{500};

// The runtime stops while timers that post to it are still to fire: none fires after it, and their
// owners, still alive, go later without a fault (a post to a pool that has gone is a use after free,
// which the sanitizers report).
TEST(AppQuit, NoTimerPostsToTheRuntimeOnceItHasStopped) {
  test::TempDir dir;
  auto job = job::create();
  ASSERT_TRUE(job);
  testing::SimShell shell;
  App& app = shell.app();
  // The Claude Code back end's recycler, which posts its pass to the task pool through its executor.
  provider::claude_cli::ClaudeConfig config;
  config.work_dir = dir.path() / "claude-workdir";
  config.env = env::fixed({{"PATH", dir.path().string()}});
  config.recycle_every = kDue;
  auto cli = provider::claude_cli::ClaudeCli::create(*job, app.runtime().tasks().get_executor(), app.shared_clock(), config);
  cli->start_recycler();
  // A timer that posts to the task pool through an executor it holds (as the attempts' waits and the
  // tool sign-in's polls do).
  auto seen = std::make_shared<PostsAfterTheStop>();
  app.clock().after(kDue, [seen, executor = app.runtime().tasks().get_executor()] {
    seen->ran();
    boost::asio::post(executor, [seen] { seen->ran(); });
  });
  // A timer that hands its work to the blocking pool through the shell (as the cloud sign-in's polls
  // and the scheduled update checks do).
  app.clock().after(kDue, [seen, &app] {
    seen->ran();
    app.spawn_blocking([seen] { seen->ran(); });
  });

  EXPECT_TRUE(app.stop_runtime());
  seen->stopped = true;
  std::this_thread::sleep_for(kDue * 2);
  EXPECT_EQ(seen->late, 0);
  // A timer asked for now is never made.
  auto never = std::make_shared<int>(0);
  clock::Timer late = app.clock().after(std::chrono::milliseconds(0), [never] { ++*never; });
  EXPECT_FALSE(late.pending());
  EXPECT_EQ(never.use_count(), 1);
  cli.reset();
  shell.destroy();
}

// The end steps run side by side (each waits here for the other to have started) while the loop
// still serves (each has a job of its own run on it); a quit asked meanwhile, as a second signal or
// a second Quit asks, does not end that serving early.
TEST(AppQuit, EndStepsRunSideBySideWhileTheLoopStillServes) {
  testing::SimShell shell;
  App& app = shell.app();
  struct Step {
    std::promise<void> started;
    std::atomic<bool> saw_the_other = false;
    std::atomic<bool> loop_served = false;
    std::atomic<bool> states_there = false;
  };
  Step steps[2];
  std::shared_future<void> started[2] = {steps[0].started.get_future().share(), steps[1].started.get_future().share()};
  app.states().manage(std::make_shared<int>(7));
  for (int i = 0; i < 2; ++i)
    app.on_end([&app, &step = steps[i], other = started[1 - i], i] {
      step.started.set_value();
      step.saw_the_other = other.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
      if (i == 0) app.quit();
      auto ran = std::make_shared<std::promise<void>>();
      auto done = ran->get_future();
      app.loop().post([ran] { ran->set_value(); });
      step.loop_served = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
      step.states_there = app.states().get<int>() != nullptr;
    });
  app.quit();
  app.run();
  app.finish_user_work();
  for (auto& step : steps) {
    EXPECT_TRUE(step.saw_the_other);
    EXPECT_TRUE(step.loop_served);
    EXPECT_TRUE(step.states_there);
  }
  EXPECT_EQ(shell.loop().quits_asked(), 2u) << "the first quit and the end's own; none while ending";
  shell.destroy();
}

// A step registered for the end runs at the shell's end even when nothing ran the loop for it (a
// path that never ran the loop), before the states go.
TEST(AppQuit, EndStepsTheLoopDidNotRunRunBeforeTheStatesGo) {
  testing::SimShell shell;
  shell.app().states().manage(std::make_shared<int>(7));
  std::atomic<bool> states_there = false;
  shell.app().on_end([&app = shell.app(), &states_there] { states_there = app.states().get<int>() != nullptr; });
  shell.destroy();
  EXPECT_TRUE(states_there);
}

}  // namespace
}  // namespace tolvenmarch::shell
