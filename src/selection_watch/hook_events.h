// The selection watch's small messages: what the input hooks saw, handed from the hook thread to
// the gesture detector over an unbounded channel (many senders, one receiver; a send never blocks).
// Keys are reported only as "Ctrl+A" or "some other key": which key was pressed is never kept.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <variant>

namespace tolvenmarch::selection_watch {

// Screen points are physical pixels; `ibeam`: the text cursor was shown at the moment of the event.
struct LeftDown {
  bool ibeam = false;
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const LeftDown&) const = default;
};
struct LeftUp {
  bool ibeam = false;
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const LeftUp&) const = default;
};
// The right or middle button went down.
struct OtherDown {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const OtherDown&) const = default;
};
// Ctrl+A (its first press, not the auto-repeat), with the key generation it made.
struct CtrlA {
  std::uint64_t generation = 0;
  bool operator==(const CtrlA&) const = default;
};
// Any other non-modifier key went down.
struct OtherKey {
  bool operator==(const OtherKey&) const = default;
};

using HookEvent = std::variant<LeftDown, LeftUp, OtherDown, CtrlA, OtherKey>;

class Channel {
 public:
  // Any thread. False once the channel is closed.
  bool send(HookEvent event);
  // Waits without a time limit for the next event; none once the channel is closed and drained.
  std::optional<HookEvent> receive();
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<HookEvent> queue_;
  bool closed_ = false;
};

}  // namespace tolvenmarch::selection_watch
