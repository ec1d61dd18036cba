#include "platform/linux/gtk_thread.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace tolvenmarch::platform::linux {
namespace {

using namespace std::chrono_literals;

// A GTK thread stand-in that runs each posted job on a thread of its own.
GtkThread detached_loop() {
  return {[](std::function<void()> job) { std::thread(std::move(job)).detach(); }, [] { return false; }};
}

TEST(AskGtk, GivesTheJobsAnswer) {
  EXPECT_EQ(ask_gtk<int>(detached_loop(), [] { return 7; }, 10s), std::optional<int>(7));
  GtkThread inline_loop{[](std::function<void()>) { ADD_FAILURE() << "nothing is posted on the loop thread"; },
                        [] { return true; }};
  EXPECT_EQ(ask_gtk<int>(inline_loop, [] { return 8; }, 0ms), std::optional<int>(8));
}

// A job that started but ends after the caller stopped waiting writes its answer into state of its
// own, not into the caller's gone frame.
TEST(AskGtk, AJobThatEndsAfterTheWaitGaveUpIsNone) {
  auto release = std::make_shared<std::promise<void>>();
  auto started = std::make_shared<std::promise<void>>();
  auto finished = std::make_shared<std::promise<void>>();
  std::shared_future<void> gate = release->get_future().share();
  auto began = started->get_future();
  auto ended = finished->get_future();
  std::thread waiter([&] {
    auto answer = ask_gtk<std::string>(detached_loop(), [gate, started, finished]() -> std::string {
      started->set_value();
      gate.wait();
      finished->set_value();
      return std::string(64, 'x');
    }, 200ms);
    EXPECT_FALSE(answer.has_value());
  });
  // A job not started within the wait is skipped, which is not the case under test.
  const bool ran = began.wait_for(10s) == std::future_status::ready;
  waiter.join();
  if (!ran) GTEST_SKIP() << "the job did not start within the wait";
  release->set_value();
  ended.wait();
}

}  // namespace
}  // namespace tolvenmarch::platform::linux
