// The cancel signals of running requests, by request id, and the ids whose cancel came while none
// of their attempts was running. The router keeps one for the attempts it registers; the Claude Code
// back end keeps its own, because its pre-started process outlives attempts.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "provider/cancel_signal.h"

namespace tolvenmarch::provider {

class CancelTable {
 public:
  // Registers an attempt of `id` and hands it the receiving end; none when the id was cancelled
  // before (the mark is used up). A signal registered earlier under the id is dropped, which closes
  // its receiver.
  std::optional<CancelReceiver> begin(std::uint64_t id);
  // After the attempt: forgets the id's signal.
  void end(std::uint64_t id);
  // Fires the id's running signal, or remembers the id so that its next `begin` is refused.
  void cancel(std::uint64_t id);

 private:
  std::mutex running_mutex_;  // locked before cancelled_mutex_
  std::unordered_map<std::uint64_t, CancelSender> running_;
  std::mutex cancelled_mutex_;
  std::unordered_set<std::uint64_t> cancelled_;
};

}  // namespace tolvenmarch::provider
