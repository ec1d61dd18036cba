#include "util/runtime.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>
#include <future>
#include <latch>

#include "util/runtime_await.h"

namespace tolvenmarch::runtime {
namespace {

using namespace std::chrono_literals;

std::string current_thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(Runtime, ThreadNamesAreCutToFifteenBytesOnACharacterBoundary) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"selection-hooks", "selection-hooks"},   // exactly 15
      {"selection-watch!", "selection-watch"},  // 16 -> 15
      {"retention", "retention"},
      {"", ""},
      {"abcdefghijklm\xC3\xA9xyz", "abcdefghijklm\xC3\xA9"},  // é ends at byte 15
      {"abcdefghijklmn\xC3\xA9", "abcdefghijklmn"},           // é would straddle byte 15
      {"abcdefghijkl\xE3\x81\x82\xE3\x81\x82", "abcdefghijkl\xE3\x81\x82"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(thread_name(c.in), c.out) << c.in;
    EXPECT_LE(thread_name(c.in).size(), kThreadNameMax);
  }
}

TEST(Runtime, NamedThreadCarriesItsName) {
  std::string seen;
  auto thread = spawn_named_thread("selection-watch-long-name", [&] { seen = current_thread_name(); });
  ASSERT_TRUE(thread) << thread.error();
  thread->join();
  EXPECT_EQ(seen, "selection-watch");
}

TEST(Runtime, RunWithStackGivesTheStackAndWaits) {
  std::size_t stack = 0;
  bool other_thread = false;
  const auto caller = pthread_self();
  auto ran = run_with_stack(8 * 1024 * 1024, [&] {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
    other_thread = !pthread_equal(caller, pthread_self());
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, 8u * 1024 * 1024);

  auto refused = run_with_stack(1, [] { ADD_FAILURE() << "no thread may run with a one-byte stack"; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Invalid argument");
}

TEST(Runtime, BlockingWorkDoesNotStarveTasks) {
  // Declared before the runtime, so its threads are joined before these go.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::latch both_blocked(2);
  std::promise<std::thread::id> task_ran;
  Runtime runtime({.task_threads = 2, .blocking_threads = 2});
  for (int i = 0; i < 2; ++i) {
    runtime.spawn_blocking([&] {
      both_blocked.count_down();
      released.wait();  // e.g. a dialog waiting for the user
    });
  }
  both_blocked.wait();
  runtime.spawn([&] { task_ran.set_value(std::this_thread::get_id()); });
  auto ran = task_ran.get_future();
  EXPECT_EQ(ran.wait_for(10s), std::future_status::ready) << "a task waited behind blocking work";
  EXPECT_NE(ran.get(), std::this_thread::get_id());
  release.set_value();
  runtime.shutdown();
}

TEST(Runtime, AwaitedBlockingWorkResumesOnTheTaskPool) {
  std::promise<std::thread::id> task_thread;
  std::promise<std::pair<int, bool>> result;
  std::thread::id blocking_id;
  Runtime runtime({.task_threads = 1, .blocking_threads = 1});
  auto task_thread_id = task_thread.get_future();
  runtime.spawn([&] { task_thread.set_value(std::this_thread::get_id()); });
  auto task_id = task_thread_id.get();

  boost::asio::co_spawn(
      runtime.tasks(),
      [&]() -> boost::asio::awaitable<void> {
        int value = co_await on_blocking(runtime, [&] {
          blocking_id = std::this_thread::get_id();
          return 42;
        });
        result.set_value({value, std::this_thread::get_id() == task_id});
      },
      boost::asio::detached);
  auto [value, resumed_on_task_pool] = result.get_future().get();
  EXPECT_EQ(value, 42);
  EXPECT_TRUE(resumed_on_task_pool);
  runtime.shutdown();
  EXPECT_NE(blocking_id, task_id);
}

TEST(Runtime, ShutdownWaitsForRunningWork) {
  std::atomic<bool> finished{false};
  std::latch started(1);
  {
    Runtime runtime({.task_threads = 1, .blocking_threads = 1});
    runtime.spawn_blocking([&] {
      started.count_down();
      std::this_thread::sleep_for(20ms);
      finished = true;
    });
    started.wait();
  }
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace tolvenmarch::runtime
