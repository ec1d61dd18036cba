// The final sentences that wait for the speech service's translation, of every meeting the program
// has run: keyed by the meeting and the listener's sentence number, so that a six-second fallback
// started in one meeting finds its own sentence after a stop and a quick new start, and never one of
// the next meeting's (whose listener counts its sentences from the start again).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "util/clock.h"

namespace tolvenmarch::meeting {

// A final sentence that waits for the speech service's translation.
struct PendingTranslation {
  clock::Instant heard_at;
  std::int64_t sentence_id = 0;
  bool seen = false;  // at least one translation piece has arrived
  // The sentence itself, for the AI when the speech service's translation comes back empty.
  std::string text;
  std::string lang;
};

class PendingTranslations {
 public:
  void add(std::int64_t meeting_id, std::uint64_t seq, PendingTranslation entry);
  // A translation piece of the meeting's sentence `seq`: the entry as it was before this piece (none
  // when nothing waits under that number); the entry is marked seen, and removed by the last piece.
  std::optional<PendingTranslation> piece(std::int64_t meeting_id, std::uint64_t seq, bool done);
  // The fallback wait: removes the entry and answers true when it still waits, unseen, for this
  // sentence.
  bool take_unseen(std::int64_t meeting_id, std::uint64_t seq, std::int64_t sentence_id);
  // The meeting's listener has ended: entries whose translation began will never be finished. The
  // unseen ones stay for their fallback wait, which hands them to the AI.
  void forget_begun(std::int64_t meeting_id);
  std::size_t size();

 private:
  using Key = std::pair<std::int64_t, std::uint64_t>;
  std::mutex mutex_;
  std::map<Key, PendingTranslation> entries_;
};

}  // namespace tolvenmarch::meeting
