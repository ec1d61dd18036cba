#include "meeting/pending_translations.h"

#include <iterator>

namespace tolvenmarch::meeting {

void PendingTranslations::add(std::int64_t meeting_id, std::uint64_t seq, PendingTranslation entry) {
  std::lock_guard lock(mutex_);
  entries_[{meeting_id, seq}] = std::move(entry);
}

std::optional<PendingTranslation> PendingTranslations::piece(std::int64_t meeting_id, std::uint64_t seq, bool done) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find({meeting_id, seq});
  if (found == entries_.end()) return std::nullopt;
  PendingTranslation before = found->second;
  found->second.seen = true;
  if (done) entries_.erase(found);
  return before;
}

bool PendingTranslations::take_unseen(std::int64_t meeting_id, std::uint64_t seq, std::int64_t sentence_id) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find({meeting_id, seq});
  if (found == entries_.end() || found->second.seen || found->second.sentence_id != sentence_id) return false;
  entries_.erase(found);
  return true;
}

void PendingTranslations::forget_begun(std::int64_t meeting_id) {
  std::lock_guard lock(mutex_);
  for (auto it = entries_.lower_bound({meeting_id, 0}); it != entries_.end() && it->first.first == meeting_id;) {
    it = it->second.seen ? entries_.erase(it) : std::next(it);
  }
}

std::size_t PendingTranslations::size() {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace tolvenmarch::meeting
