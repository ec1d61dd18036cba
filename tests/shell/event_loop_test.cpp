/*
 * Pins down the simulated event loop's behaviour: work posted from different threads is queued,
 * runs later in order, and is served either by pump() on the calling thread or by run() until a
 * quit. Calls reserved for the loop's thread are refused elsewhere with a logged error. The last
 * test covers the registry that keeps one shared object per type.
 */
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/managed_states.h"
#include "shell/sim/sim_event_loop.h"
#include "util/log.h"

namespace tolvenmarch::shell {
namespace {

TEST(SimEventLoop, RunsPostsInOrderAndNeverInPlace) {
  SimEventLoop loop;
  std::vector<int> ran;
  loop.post([&] {
    ran.push_back(1);
    loop.post([&] { ran.push_back(3); });  // posted from the loop: still queued behind 2
  });
  loop.post([&] { ran.push_back(2); });
  EXPECT_TRUE(ran.empty());
  // Job 3 is queued while job 1 runs, yet it is counted: pump() goes on until work posted during
  // the pumping is done too.
  EXPECT_EQ(loop.pump(), 3u);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(SimEventLoop, KeepsEachThreadsOrderAndLosesNothing) {
  SimEventLoop loop;
  constexpr int kThreads = 6, kPosts = 2000;
  // Needs no lock, because the posting threads only queue jobs; the pushes happen in pump() on
  // this thread, after the joins.
  std::vector<std::vector<int>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPosts; ++i) loop.post([&, t, i] { seen[t].push_back(i); });
    });
  }
  for (auto& thread : threads) thread.join();
  loop.pump();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kPosts));
    for (int i = 0; i < kPosts; ++i) ASSERT_EQ(seen[t][i], i);
  }
}

TEST(SimEventLoop, KnowsItsThreadAndRefusesLoopOnlyCallsElsewhere) {
  SimEventLoop loop;
  EXPECT_TRUE(loop.on_loop_thread());
  log::Capture capture;
  // Both start values are the opposite of what is expected, so the checks pass only if the thread
  // really wrote its results.
  bool on_loop = true;
  std::size_t pumped = 1;
  std::thread([&] {
    on_loop = loop.on_loop_thread();
    pumped = loop.pump();
  }).join();
  EXPECT_FALSE(on_loop);
  EXPECT_EQ(pumped, 0u);
  EXPECT_TRUE(capture.contains("error tolvenmarch_lib::shell: SimEventLoop::pump refused: called off the event-loop thread"));
}

TEST(SimEventLoop, RunServesUntilQuitAfterEarlierPosts) {
  SimEventLoop loop;
  std::atomic<int> count = 0;
  std::thread runner([&] { loop.run(); });
  for (int i = 0; i < 100; ++i) loop.post([&] { ++count; });
  // Comes after the 100 posts, so all of them must still run, even if the runner thread has barely
  // started by now.
  loop.quit();
  runner.join();
  EXPECT_EQ(count, 100);
}

struct Counter {
  int value = 0;
};

TEST(ManagedStates, OneStatePerTypeFirstRegistrationKept) {
  ManagedStates states;
  EXPECT_EQ(states.get<Counter>(), nullptr);
  auto first = std::make_shared<Counter>();
  first->value = 1;
  EXPECT_TRUE(states.manage(first));
  // A second object of the same type is refused and the first stays, as the pointer comparison
  // below confirms.
  EXPECT_FALSE(states.manage(std::make_shared<Counter>()));
  EXPECT_EQ(states.get<Counter>(), first);
  EXPECT_EQ(states.get<int>(), nullptr);
}

}  // namespace
}  // namespace tolvenmarch::shell
