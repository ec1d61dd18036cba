#include "settings/save_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace tolvenmarch::settings {
namespace {

using namespace std::chrono_literals;

// Jobs posted while an earlier one waits (a save held by the disk) run after it, in the order posted,
// and the poster never waits for them.
TEST(SaveQueue, RunsJobsOneAtATimeInTheOrderPostedOffThePostersThread) {
  std::vector<std::thread> threads;
  auto queue = std::make_shared<SaveQueue>([&threads](SaveQueue::Job job) { threads.emplace_back(std::move(job)); });
  std::mutex mutex;
  std::vector<int> ran;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> first_started;
  std::promise<void> all_done;
  const auto poster = std::this_thread::get_id();
  queue->post([&] {
    first_started.set_value();
    released.wait();
    std::lock_guard lock(mutex);
    ran.push_back(0);
  });
  ASSERT_EQ(first_started.get_future().wait_for(60s), std::future_status::ready);
  for (int i = 1; i <= 5; ++i) {
    queue->post([&, i] {
      EXPECT_NE(std::this_thread::get_id(), poster);
      std::lock_guard lock(mutex);
      ran.push_back(i);
      if (i == 5) all_done.set_value();
    });
  }
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(ran.empty()) << "the jobs wait for the one before them";
  }
  release.set_value();
  ASSERT_EQ(all_done.get_future().wait_for(60s), std::future_status::ready);
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(threads.size(), 1u) << "one runner while jobs keep coming";
}

}  // namespace
}  // namespace tolvenmarch::settings
