/*
 * Feeds RecoveryPacer a run of made-up times, so nothing sleeps, and checks the wait it gives
 * before each reload; the pacer remembers earlier ends between calls, so the order of the calls is
 * part of each case.
 */
#include <gtest/gtest.h>

#include "shell/web_recovery.h"

namespace tolvenmarch::shell {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(RecoveryPacer, AFirstEndReloadsAtOnceAndQuickRepeatsBackOffUpToTheLongestWait) {
  RecoveryPacer pacer;
  auto now = RecoveryPacer::Clock::time_point{} + std::chrono::hours(1);
  std::vector<milliseconds> waits;
  for (int i = 0; i < 10; ++i) {
    milliseconds wait = pacer.on_process_ended(now);
    waits.push_back(wait);
    now += wait + milliseconds(200);  // the reloaded pages take the process down again at once
  }
  // The wait doubles from one second, and the step after 32, which would be 64, is held at 60.
  EXPECT_EQ(waits, (std::vector<milliseconds>{milliseconds(0), seconds(1), seconds(2), seconds(4), seconds(8),
                                              seconds(16), seconds(32), seconds(60), seconds(60), seconds(60)}));
  EXPECT_EQ(pacer.ends_in_a_row(), 10u);
}

TEST(RecoveryPacer, AQuietSpellAfterAReloadMakesTheNextEndAFirstOneAgain) {
  RecoveryPacer pacer;
  auto now = RecoveryPacer::Clock::time_point{} + std::chrono::hours(1);
  EXPECT_EQ(pacer.on_process_ended(now), milliseconds(0));
  EXPECT_EQ(pacer.on_process_ended(now + seconds(5)), seconds(1));
  // The quiet spell counts from the reload after the wait, not from the end.
  EXPECT_EQ(pacer.on_process_ended(now + seconds(6) + RecoveryPacer::kQuiet - milliseconds(1)), seconds(2));
  // The third end waited 2 s, so its reload came 1 ms before this new `now`. The next end is then
  // just past kQuiet and counts as the first.
  now += seconds(8) + RecoveryPacer::kQuiet;
  EXPECT_EQ(pacer.on_process_ended(now + RecoveryPacer::kQuiet), milliseconds(0));
  EXPECT_EQ(pacer.ends_in_a_row(), 1u);
}

}  // namespace
}  // namespace tolvenmarch::shell
