/*
 * Settles, under one mutex, whether the speech service or the AI gets to translate a waiting
 * sentence. await stores the entry and sets a timer; the first piece marks the entry seen, after
 * which the timer leaves it alone. If the timer comes first, it removes the entry and later pieces
 * find nothing.
 */
#include "meeting/pending_translations.h"

#include <iterator>

#include "util/unicode.h"

namespace tolvenmarch::meeting {

struct PendingTranslations::Table {
  using Key = std::pair<std::int64_t, std::uint64_t>;
  std::mutex mutex;
  std::map<Key, PendingTranslation> entries;

  // Removes the entry and answers true when it still waits, unseen, for this sentence.
  bool take_unseen(const Key& key, std::int64_t sentence_id) {
    std::lock_guard lock(mutex);
    auto found = entries.find(key);
    // The id is compared too, so that an older timer cannot take a newer sentence stored under the
    // same key.
    if (found == entries.end() || found->second.seen || found->second.sentence_id != sentence_id) return false;
    entries.erase(found);
    return true;
  }
};

PendingTranslations::PendingTranslations() : table_(std::make_shared<Table>()) {}

void PendingTranslations::await(clock::Clock& clock, std::int64_t meeting_id, std::uint64_t seq,
                                PendingTranslation entry, std::function<void(const PendingTranslation&)> to_ai) {
  const Table::Key key{meeting_id, seq};
  {
    std::lock_guard lock(table_->mutex);
    table_->entries[key] = entry;
  }
  // The timer holds the table and not this object, so it still works after the object is gone.
  // `to_ai` runs once take_unseen has released the mutex.
  clock.after(kSonioxTranslationWait, [table = table_, key, entry = std::move(entry), to_ai = std::move(to_ai)] {
    if (table->take_unseen(key, entry.sentence_id)) to_ai(entry);
  });
}

std::optional<TranslationPiece> PendingTranslations::piece(std::int64_t meeting_id, std::uint64_t seq,
                                                           std::string_view text, bool done) {
  std::lock_guard lock(table_->mutex);
  auto found = table_->entries.find({meeting_id, seq});
  if (found == table_->entries.end()) return std::nullopt;
  TranslationPiece piece;
  piece.entry = found->second;
  if (!done) piece.kind = TranslationPiece::Kind::so_far;
  else if (unicode::trim(text).empty()) piece.kind = TranslationPiece::Kind::to_ai;
  else piece.kind = TranslationPiece::Kind::finished;
  found->second.seen = true;
  if (done) table_->entries.erase(found);
  return piece;
}

void PendingTranslations::forget_begun(std::int64_t meeting_id) {
  std::lock_guard lock(table_->mutex);
  auto& entries = table_->entries;
  // Keys sort by meeting first, so one meeting's entries lie together, beginning at sequence
  // number 0 or later; the walk ends at the next meeting's first key.
  for (auto it = entries.lower_bound({meeting_id, 0}); it != entries.end() && it->first.first == meeting_id;) {
    it = it->second.seen ? entries.erase(it) : std::next(it);
  }
}

std::size_t PendingTranslations::size() {
  std::lock_guard lock(table_->mutex);
  return table_->entries.size();
}

}  // namespace tolvenmarch::meeting
