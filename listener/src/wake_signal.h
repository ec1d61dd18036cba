// A wake-up from one thread to another that waits on a file descriptor (an eventfd): any number of
// wakes before the waiter empties it count as one.
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "util/unique_fd.h"

namespace tolvenmarch::listener {

class WakeSignal {
 public:
  WakeSignal() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

  // Any thread. Makes the descriptor readable.
  void wake() const {
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(fd_.get(), &one, sizeof one);
  }
  // The waiter: empties it before looking at what it was woken for.
  void clear() const {
    std::uint64_t count = 0;
    [[maybe_unused]] auto got = ::read(fd_.get(), &count, sizeof count);
  }
  // -1 when no eventfd could be made; the waiter then only waits out its time limit.
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

}  // namespace tolvenmarch::listener
