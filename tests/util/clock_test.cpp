/*
 * Checks the time conversion, the virtual clock that tests advance by hand, and the system clock
 * whose timers run on a thread of their own. On the virtual clock, an advance runs due callbacks
 * at their own due times and wakes sleeping threads, so a test first waits until the thread is
 * asleep. On the system clock the tests use promises to meet the timer thread, and they pin down
 * what cancel promises when its callback is waiting, running or doing the cancelling itself.
 */
#include "util/clock.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace tolvenmarch::clock {
namespace {

using namespace std::chrono_literals;
using SysTime = std::chrono::system_clock::time_point;

TEST(Clock, MillisecondsSinceEpochClampBefore1970) {
  struct Case {
    SysTime time;
    std::int64_t expected;
  };
  // Times before 1970 give 0, and parts of a millisecond are cut off, not rounded: 1500 ms plus
  // 999 us stays 1500.
  const Case cases[] = {
      {SysTime{}, 0},
      {SysTime{} - 1ms, 0},
      {SysTime{} - std::chrono::hours(24 * 365), 0},
      {SysTime{} + 1500ms + 999us, 1500},
      {SysTime{} + 1'765'000'000'123ms, 1'765'000'000'123},
  };
  for (const auto& c : cases) EXPECT_EQ(ms_since_epoch(c.time), c.expected);
}

TEST(VirtualClock, TimeMovesOnlyWhenAdvanced) {
  // The clamp applies to the reading, not to the time kept inside. From -1500 ms, one second leads
  // to -500, still read as 0, and two more lead to 1500.
  VirtualClock clock(-1500);
  EXPECT_EQ(clock.system_ms(), 0);  // before 1970
  Instant start = clock.monotonic();
  clock.advance(1s);
  EXPECT_EQ(clock.system_ms(), 0);
  clock.advance(2s);
  EXPECT_EQ(clock.system_ms(), 1500);
  EXPECT_EQ(clock.monotonic() - start, 3s);
  clock.advance(-5s);  // time never runs backwards
  EXPECT_EQ(clock.monotonic() - start, 3s);
}

TEST(VirtualClock, AdvanceFiresDueTimersInTimeOrderTiesInCreationOrder) {
  VirtualClock clock;
  Instant start = clock.monotonic();
  std::vector<std::string> fired;
  // Builds a callback that notes its name and the virtual milliseconds since the start. The name
  // is captured by value because the parameter is gone by the time the timer fires.
  auto record = [&](std::string name) {
    return [&fired, &clock, start, name] {
      fired.push_back(name + "@" + std::to_string((clock.monotonic() - start) / 1ms));
    };
  };
  clock.after(30ms, record("c"));
  clock.after(10ms, record("a"));
  clock.after(20ms, record("b1"));
  clock.after(20ms, record("b2"));
  clock.after(0ms, record("now"));
  clock.after(50ms, record("later"));

  clock.advance(30ms);
  // The times show that the clock stands at each timer's own due time while its callback runs, not
  // at the end of the advance: "a" sees 10, although the call moved on by 30.
  EXPECT_EQ(fired, (std::vector<std::string>{"now@0", "a@10", "b1@20", "b2@20", "c@30"}));
  EXPECT_EQ(clock.pending_timers(), 1u);
  clock.advance(19ms);
  EXPECT_EQ(fired.size(), 5u);
  clock.advance(1ms);
  EXPECT_EQ(fired.back(), "later@50");
  EXPECT_EQ(clock.pending_timers(), 0u);
}

TEST(VirtualClock, TimersMadeByCallbacksFireInTheSameAdvanceWhenDue) {
  VirtualClock clock;
  int heartbeats = 0;
  // The function captures itself by reference so that it can hand itself to the clock again.
  std::function<void()> beat = [&] {
    ++heartbeats;
    clock.after(30s, beat);  // re-arms itself like a heartbeat
  };
  clock.after(30s, beat);
  // Beats fall at 30, 60 and 90 s within this one call; the fourth is due at 120 s and stays
  // pending.
  clock.advance(95s);
  EXPECT_EQ(heartbeats, 3);
  EXPECT_EQ(clock.pending_timers(), 1u);
}

TEST(VirtualClock, CancelStopsAndReleasesTheCallback) {
  VirtualClock clock;
  auto resource = std::make_shared<int>(7);
  std::weak_ptr<int> watch = resource;
  bool ran = false;
  Timer timer = clock.after(6s, [&ran, resource] { ran = true; });
  // From here on the callback holds the only reference, so the weak pointer tells whether cancel
  // really destroyed it.
  resource.reset();
  EXPECT_TRUE(timer.pending());
  EXPECT_TRUE(timer.cancel());
  EXPECT_TRUE(watch.expired()) << "a cancelled timer still holds what its callback captured";
  // True is returned just for the call that stops the timer; repeated, fired and default-made
  // timers give false.
  EXPECT_FALSE(timer.cancel());
  EXPECT_FALSE(timer.pending());
  clock.advance(10s);
  EXPECT_FALSE(ran);

  Timer fired = clock.after(1s, [] {});
  clock.advance(1s);
  EXPECT_FALSE(fired.pending());
  EXPECT_FALSE(fired.cancel());
  EXPECT_FALSE(Timer().cancel());
}

TEST(VirtualClock, TimerCancelledByAnEarlierCallbackDoesNotRun) {
  VirtualClock clock;
  bool deadline_ran = false;
  Timer deadline = clock.after(6s, [&] { deadline_ran = true; });
  clock.after(2s, [&] { deadline.cancel(); });  // the answer came in time
  clock.advance(10s);
  EXPECT_FALSE(deadline_ran);
}

TEST(VirtualClock, SleepOnAnotherThreadEndsWhenVirtualTimeReachesIt) {
  VirtualClock clock;
  std::atomic<int> passes{0};
  std::atomic<bool> stop{false};
  std::thread loop([&] {
    while (!stop) {
      ++passes;  // the clean-up pass, then six hours of sleep
      clock.sleep(6h);
    }
  });
  // Needed before time moves: a sleep that began after the advance would count its six hours from
  // the later time.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(passes, 1);
  clock.advance(6h - 1ms);
  EXPECT_EQ(clock.sleepers(), 1u);
  EXPECT_EQ(passes, 1);
  clock.advance(1ms);
  // The passes reach 2, 3, 4 and 5 in turn. The last round does not advance, so the count rests at
  // 5 for the check below.
  for (int day = 0; day < 4; ++day) {
    // wait until the loop is asleep again before moving time on
    while (passes < 2 + day) std::this_thread::yield();
    // The pass count shows that the thread woke up; this shows that it has gone back to sleep.
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    if (day < 3) clock.advance(6h);
  }
  EXPECT_EQ(passes, 5);
  // Set before the last advance, so the woken thread sees it and leaves. The other way round it
  // could fall asleep again, and the join would hang.
  stop = true;
  clock.advance(6h);
  loop.join();
}

TEST(VirtualClock, NextWakeStepsASleepingThreadThroughItsExactTimes) {
  VirtualClock clock;
  std::vector<Duration> woke;
  std::thread sleeper([&] {
    for (auto pause : {5ms, 20ms, 3ms}) {
      clock.sleep(pause);
      woke.push_back(clock.monotonic().time_since_epoch());
    }
  });
  std::vector<Duration> steps;
  // Gives the time left until the next wake-up, which the advance then covers exactly. Once the
  // thread has finished, nobody sleeps within 200 ms of real time and the empty result ends the
  // loop.
  while (auto next = clock.wait_for_next_wake(200ms)) {
    steps.push_back(*next);
    clock.advance(*next);
  }
  sleeper.join();
  EXPECT_EQ(steps, (std::vector<Duration>{5ms, 20ms, 3ms}));
  // Wake times add up from a start at zero: 5, then 5 + 20, then 25 + 3.
  EXPECT_EQ(woke, (std::vector<Duration>{5ms, 25ms, 28ms}));
  EXPECT_FALSE(clock.wait_for_next_wake(1ms));
}

TEST(VirtualClock, SleepOfZeroOrLessReturnsAtOnce) {
  VirtualClock clock;
  clock.sleep(0ms);
  clock.sleep(-1s);
  EXPECT_EQ(clock.sleepers(), 0u);
  EXPECT_FALSE(clock.wait_for_sleepers(1, 1ms));
}

std::string current_thread_name() {
  // Linux limits a thread name to 15 characters and the closing zero.
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(SystemClock, TimersRunInDueOrderOnTheTimerThread) {
  SystemClock clock;
  std::mutex mutex;
  std::vector<std::string> fired;
  std::promise<void> done;
  // The later timer is created first, so the result proves order by due time and not by creation.
  clock.after(60ms, [&] {
    std::lock_guard lock(mutex);
    fired.push_back("second");
    done.set_value();
  });
  clock.after(1ms, [&] {
    std::lock_guard lock(mutex);
    fired.push_back("first on " + current_thread_name());
  });
  ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
  std::lock_guard lock(mutex);
  EXPECT_EQ(fired, (std::vector<std::string>{"first on clock-timers", "second"}));
}

TEST(SystemClock, CancelledTimerNeverRunsAndDestructionDropsPendingOnes) {
  std::atomic<bool> cancelled_ran{false};
  std::atomic<bool> pending_ran{false};
  std::promise<void> marker;
  {
    // The inner scope ends the clock's life while the one-hour timer is still pending; the flags
    // and the promise outlive it.
    SystemClock clock;
    Timer timer = clock.after(20ms, [&] { cancelled_ran = true; });
    EXPECT_TRUE(timer.cancel());
    clock.after(40ms, [&] { marker.set_value(); });  // runs after the cancelled one was due
    clock.after(1h, [&] { pending_ran = true; });
    ASSERT_EQ(marker.get_future().wait_for(10s), std::future_status::ready);
  }  // must not wait an hour
  EXPECT_FALSE(cancelled_ran);
  EXPECT_FALSE(pending_ran);
}

// An owner cancels its timer and is freed while the timer's callback is running on the clock's
// thread: the cancel waits for the callback, so the callback never reaches the freed owner (under
// AddressSanitizer a use after free fails the test otherwise).
TEST(SystemClock, CancelWaitsForARunningCallbackSoItsOwnerMayBeFreed) {
  struct Owner {
    int answers = 0;
    Timer timer;
  };
  SystemClock clock;
  auto* owner = new Owner;
  std::promise<void> entered;
  std::atomic<bool> freed{false};
  std::promise<void> returned;
  owner->timer = clock.after(0ms, [&, owner] {
    // Signals that the callback has begun, so the cancel on the other thread meets it running and
    // not merely waiting.
    entered.set_value();
    // Gives the owner's thread time to free it: without the wait in cancel it does so at once.
    auto until = std::chrono::steady_clock::now() + 300ms;
    while (!freed && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    // Had cancel returned early, the owner would be deleted by now and this would write to freed
    // memory.
    ++owner->answers;
    returned.set_value();
  });
  ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
  std::thread freeing([&] {
    EXPECT_FALSE(owner->timer.cancel());  // already running: not stopped, but waited for
    delete owner;
    freed = true;
  });
  auto callback_returned = returned.get_future();
  ASSERT_EQ(callback_returned.wait_for(10s), std::future_status::ready);
  freeing.join();
}

// A callback may cancel its own timer, and dropping what it captured may free an owner that cancels
// it: neither waits for itself.
TEST(SystemClock, ACallbackCancellingItsOwnTimerDoesNotWaitForItself) {
  struct Owner {
    Timer timer;
    ~Owner() { timer.cancel(); }
  };
  SystemClock clock;
  std::promise<bool> cancelled;
  auto shared_timer = std::make_shared<Timer>();
  *shared_timer = clock.after(0ms, [&cancelled, shared_timer] { cancelled.set_value(shared_timer->cancel()); });
  auto result = cancelled.get_future();
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  // The callback was already running, so there was nothing left to stop.
  EXPECT_FALSE(result.get());

  std::promise<void> done;
  auto owner = std::make_shared<Owner>();
  owner->timer = clock.after(0ms, [owner] {});  // the callback holds the only reference once fired
  // The owner now lives through the callback's capture alone. Dropping that after the callback has
  // run destroys the owner on the timer thread, and its destructor cancels the very timer being
  // finished.
  owner.reset();
  // A further timer shows that the thread went on; had it waited for itself, this would never
  // fire.
  clock.after(0ms, [&] { done.set_value(); });
  EXPECT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
}

TEST(SystemClock, WallAndMonotonicTimeMoveForward) {
  SystemClock clock;
  // A lower bound that a current time given in seconds instead of milliseconds would miss.
  EXPECT_GT(clock.system_ms(), 1'600'000'000'000);
  Instant before = clock.monotonic();
  clock.sleep(2ms);
  // Only the minimum is checked, because a real sleep may last longer than asked.
  EXPECT_GE(clock.monotonic() - before, 2ms);
}

}  // namespace
}  // namespace tolvenmarch::clock
