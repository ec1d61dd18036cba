/*
 * Turns each process end into a reload delay, from the run count and due time kept by the call
 * before.
 */
#include "shell/web_recovery.h"

#include <algorithm>

namespace tolvenmarch::shell {

std::chrono::milliseconds RecoveryPacer::on_process_ended(Clock::time_point now) {
  in_a_row_ = in_a_row_ > 0 && now - last_reload_ < kQuiet ? in_a_row_ + 1 : 1;
  std::chrono::milliseconds wait{0};
  if (in_a_row_ > 1) {
    // 1 s, 2 s, 4 s, … up to the longest wait.
    const std::uint32_t doublings = std::min<std::uint32_t>(in_a_row_ - 2, 16);
    // A fifth end in a row waits 8 s; an eighth would wait 64 s, cut to 60.
    wait = std::min(kFirstWait * (std::int64_t{1} << doublings), kLongestWait);
  }
  last_reload_ = now + wait;
  return wait;
}

}  // namespace tolvenmarch::shell
