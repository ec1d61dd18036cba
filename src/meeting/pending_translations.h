// The final sentences that wait for the speech service's translation, of every meeting the program
// has run, and the rule of the wait: a sentence whose translation has not begun within six seconds
// goes to the AI, and so does one whose finished translation is empty. Entries are keyed by the
// meeting and the listener's sentence number, so that a six-second wait started in one meeting finds
// its own sentence after a stop and a quick new start, and never one of the next meeting's (whose
// listener counts its sentences from the start again).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/clock.h"

namespace tolvenmarch::meeting {

// How long a sentence waits for the speech service's translation before the AI gets it.
inline constexpr std::chrono::seconds kSonioxTranslationWait{6};

// A final sentence that waits for the speech service's translation.
struct PendingTranslation {
  clock::Instant heard_at;
  std::int64_t sentence_id = 0;
  bool seen = false;  // at least one translation piece has arrived
  // The sentence itself, for the AI.
  std::string text;
  std::string lang;
};

// What one translation piece of a waiting sentence calls for.
struct TranslationPiece {
  enum class Kind {
    so_far,    // a translation under way: show it
    finished,  // the speech service's translation: file and show it
    to_ai,     // finished but empty, which is none: the AI translates the sentence
  };
  Kind kind = Kind::so_far;
  PendingTranslation entry;  // as it was before this piece: `seen` is false for the first one
};

class PendingTranslations {
 public:
  PendingTranslations();

  // The sentence waits for its translation from now. When no piece of it has come after
  // kSonioxTranslationWait on `clock`, its entry is removed and `to_ai` gets it (on the clock's
  // thread; also when another meeting runs by then).
  void await(clock::Clock& clock, std::int64_t meeting_id, std::uint64_t seq, PendingTranslation entry,
             std::function<void(const PendingTranslation&)> to_ai);
  // A translation piece of the meeting's sentence `seq`; none when nothing waits under that number.
  // The entry is marked seen, and removed by the last piece.
  std::optional<TranslationPiece> piece(std::int64_t meeting_id, std::uint64_t seq, std::string_view text, bool done);
  // The meeting's listener has ended: entries whose translation began will never be finished. The
  // unseen ones stay for their wait, which hands them to the AI.
  void forget_begun(std::int64_t meeting_id);
  std::size_t size();

 private:
  struct Table;
  std::shared_ptr<Table> table_;  // the waits' timers hold it too
};

}  // namespace tolvenmarch::meeting
