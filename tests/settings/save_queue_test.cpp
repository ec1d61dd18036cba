#include "settings/save_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "util/log.h"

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
  queue->post("job 0", [&] {
    first_started.set_value();
    released.wait();
    std::lock_guard lock(mutex);
    ran.push_back(0);
  });
  ASSERT_EQ(first_started.get_future().wait_for(60s), std::future_status::ready);
  for (int i = 1; i <= 5; ++i) {
    queue->post("job " + std::to_string(i), [&, i] {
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

// The end waits for what was asked before it, then takes nothing more.
TEST(SaveQueue, FinishWaitsForEveryPostedJobThenTakesNoMore) {
  std::vector<std::thread> threads;
  auto queue = std::make_shared<SaveQueue>([&threads](SaveQueue::Job job) { threads.emplace_back(std::move(job)); });
  std::vector<int> ran;  // written by the one runner, read once it has ended
  for (int i = 0; i < 3; ++i)
    queue->post("job " + std::to_string(i), [&ran, i] {
      std::this_thread::sleep_for(100ms);
      ran.push_back(i);
    });
  log::Capture logs;
  EXPECT_TRUE(queue->finish(60s));
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
  queue->post("the late one", [&ran] { ran.push_back(9); });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(logs.contains("warning tolvenmarch_lib::settings: the program is ending: the late one was not saved"));
}

// A save the disk holds past the bound: the end waits the bound out, names the save being written
// and those that never started, and the ones waiting never run afterwards.
TEST(SaveQueue, FinishPastItsBoundNamesWhatIsLostAndRunsNothingMore) {
  std::vector<std::thread> threads;
  auto queue = std::make_shared<SaveQueue>([&threads](SaveQueue::Job job) { threads.emplace_back(std::move(job)); });
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  std::atomic<int> later_ran = 0;
  queue->post("the held save", [&] {
    started.set_value();
    released.wait();
  });
  queue->post("the pause", [&] { ++later_ran; });
  queue->post("the AI choice", [&] { ++later_ran; });
  ASSERT_EQ(started.get_future().wait_for(60s), std::future_status::ready);
  log::Capture logs;
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_FALSE(queue->finish(300ms));
  EXPECT_GE(std::chrono::steady_clock::now() - begun, 300ms) << "the bound is waited out";
  release.set_value();
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(later_ran, 0);
  EXPECT_TRUE(logs.contains("warning tolvenmarch_lib::settings: quitting while a settings save is still being written after 300 ms: the held save may be lost"));
  EXPECT_TRUE(logs.contains("warning tolvenmarch_lib::settings: quitting before a settings save could start within 300 ms: the pause was not saved"));
  EXPECT_TRUE(logs.contains("warning tolvenmarch_lib::settings: quitting before a settings save could start within 300 ms: the AI choice was not saved"));
}

}  // namespace
}  // namespace tolvenmarch::settings
