// When the pages are loaded again after their web process ended (a crash, or the system ending it
// for want of memory). The four windows' pages share one web process, so one end reaches every page
// at once: the ends reported until the pages are loaded again count as one. A first end reloads at
// once; an end soon after the last one reloads after a wait that doubles each time, so a page that
// takes its process down whenever it loads never turns into a tight loop.
#pragma once

#include <chrono>
#include <cstdint>

namespace tolvenmarch::shell {

class RecoveryPacer {
 public:
  using Clock = std::chrono::steady_clock;
  // An end this long after the pages were last loaded again counts as a first one again.
  static constexpr std::chrono::milliseconds kQuiet{30'000};
  static constexpr std::chrono::milliseconds kFirstWait{1'000};
  static constexpr std::chrono::milliseconds kLongestWait{60'000};

  // The process ended at `now`: the wait before the pages load again.
  std::chrono::milliseconds on_process_ended(Clock::time_point now);

  // How many ends in a row came without a quiet spell between them (1 after a first one).
  std::uint32_t ends_in_a_row() const { return in_a_row_; }

 private:
  std::uint32_t in_a_row_ = 0;
  Clock::time_point last_reload_{};
};

}  // namespace tolvenmarch::shell
