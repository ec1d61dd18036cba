/*
 * Finds the conversation for the window in front, then scores that conversation's recent threads
 * against the captured text and picks one. guess_thread drives the chain: rows from the history
 * become candidates with their text, each gets a score from shared trigrams, shared references and
 * age, and choose_thread applies the thresholds. A failed conversation lookup ends the guess,
 * while a failed read of threads or messages only leaves less to compare. The confidence goes to
 * the log and is not part of the returned guess.
 */
#include "capture/threads.h"

#include <algorithm>

#include "util/clock.h"
#include "util/log.h"
#include "util/unicode.h"

namespace tolvenmarch::threads {
namespace {

constexpr std::string_view kLogTarget = "tolvenmarch_lib::popup";
constexpr std::size_t kTrigram = 3;

std::string_view app_word(context::ChatKind kind) {
  switch (kind) {
    case context::ChatKind::slack: return "slack";
    case context::ChatKind::teams: return "teams";
    case context::ChatKind::other: break;
  }
  return "other";
}

// The text's letters and digits, each replaced by its lower-case mapping, as code points.
std::u32string folded_alphanumerics(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (char32_t c : unicode::to_u32(text)) {
    if (c < 0x80) {
      if (c >= 'A' && c <= 'Z') out.push_back(c + 32);
      else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(c);
      continue;
    }
    // Letters and numbers of other scripts are kept too; spaces and punctuation are dropped, so
    // trigrams run across word breaks.
    if (!unicode::is_alphabetic(c) && !unicode::is_numeric(c)) continue;
    std::string one;
    unicode::append_utf8(one, c);
    for (char32_t lowered : unicode::to_u32(unicode::to_lower(one))) out.push_back(lowered);
  }
  return out;
}

bool is_reference_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '#' || c == '-';
}

// Stores a piece without outer hyphens and leading "#", so "-#4521-" and "4521" give the same
// token "4521". Letter case is kept.
void add_reference(StringSet& set, std::string_view piece) {
  while (!piece.empty() && piece.front() == '-') piece.remove_prefix(1);
  while (!piece.empty() && piece.back() == '-') piece.remove_suffix(1);
  auto digits = std::count_if(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; });
  // Tested while the "#" is still on: "#123" has four characters and three digits and is kept as
  // "123", but a bare "123" is too short.
  if (piece.size() < 4 || digits < 3) return;
  while (!piece.empty() && piece.front() == '#') piece.remove_prefix(1);
  set.emplace(piece);
}

bool share_any(const StringSet& a, const StringSet& b) {
  const auto& smaller = a.size() <= b.size() ? a : b;
  const auto& larger = a.size() <= b.size() ? b : a;
  return std::any_of(smaller.begin(), smaller.end(), [&](const std::string& s) { return larger.contains(s); });
}

double age_bonus(std::int64_t age_ms) {
  // The tiers replace each other rather than add up; a negative age, from a last activity later
  // than now, counts as fresh.
  if (age_ms <= kFreshAgeMs) return kFreshBonus;
  if (age_ms <= kRecentAgeMs) return kRecentBonus;
  return 0;
}

// The most recently active candidate (the last of equals), when it was active in the last half hour.
std::optional<std::int64_t> fallback_thread(const std::vector<ScoredCandidate>& scored, std::int64_t now_ms) {
  const Candidate* latest = &scored.front().candidate;
  for (const auto& entry : scored) {
    if (entry.candidate.last_active >= latest->last_active) latest = &entry.candidate;
  }
  if (now_ms - latest->last_active <= kFallbackAgeMs) return latest->thread_id;
  return std::nullopt;
}

}  // namespace

Pick choose_thread(std::vector<ScoredCandidate> scored, std::int64_t now_ms) {
  // Taken before the sort, since its choice among equally recent threads depends on the
  // candidates' given order.
  auto fallback = fallback_thread(scored, now_ms);
  // Stable, so that of equal scores the earlier candidate, which is the newer thread, stays ahead.
  std::stable_sort(scored.begin(), scored.end(),
                   [](const ScoredCandidate& a, const ScoredCandidate& b) { return a.score > b.score; });
  double best = scored.front().score;
  double second = scored.size() > 1 ? scored[1].score : 0;
  // With 0.60 against 0.45 the lead is 0.15 and the pick is sure; with 0.40 against 0.35 it is
  // only 0.05, and the best thread is picked with low confidence. A lone candidate is measured
  // against 0.
  if (best >= kSureScore && best - second >= kSureLead) return {scored.front().candidate.thread_id, Confidence::High};
  // The fresh bonus of 0.15 passes this limit by itself, so a thread active within 30 minutes can
  // win with no shared text.
  if (best >= kWeakScore) return {scored.front().candidate.thread_id, Confidence::Low};
  return {fallback, Confidence::Low};
}

// Works on the folded text, so "AB-12" becomes "ab12" and gives "ab1" and "b12". Fewer than three
// letters or digits give an empty set.
StringSet trigram_set(std::string_view text) {
  std::u32string chars = folded_alphanumerics(text);
  StringSet set;
  if (chars.size() < kTrigram) return set;
  set.reserve(chars.size());
  for (std::size_t i = 0; i + kTrigram <= chars.size(); ++i) {
    std::string gram;
    for (std::size_t k = 0; k < kTrigram; ++k) unicode::append_utf8(gram, chars[i + k]);
    set.insert(std::move(gram));
  }
  return set;
}

StringSet reference_tokens(std::string_view text) {
  StringSet set;
  std::size_t start = 0;
  // Runs one step past the end so that a token closing the text is added too.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && is_reference_char(text[i])) continue;
    if (i > start) add_reference(set, text.substr(start, i - start));
    start = i + 1;
  }
  return set;
}

std::vector<Candidate> candidate_texts(history::History& history, const std::vector<history::ThreadRow>& rows) {
  std::vector<Candidate> candidates;
  candidates.reserve(rows.size());
  for (const auto& row : rows) {
    std::string text = row.title;
    auto messages = history.thread_context(row.id, kMessagesPerThread);
    if (messages) {
      for (const auto& message : *messages) {
        text += '\n';
        text += message.source;
        text += '\n';
        text += message.result;
      }
    }
    candidates.push_back({std::move(text), row.id, row.last_active});
  }
  return candidates;
}

std::vector<ScoredCandidate> score_candidates(const std::vector<Candidate>& candidates, const StringSet& trigrams,
                                              const StringSet& references, std::int64_t now_ms) {
  std::vector<ScoredCandidate> scored;
  scored.reserve(candidates.size());
  for (const auto& candidate : candidates) {
    double score = 0;
    if (!trigrams.empty()) {
      auto own = trigram_set(candidate.text);
      auto shared = std::count_if(trigrams.begin(), trigrams.end(), [&](const std::string& g) { return own.contains(g); });
      // Divides by the captured text's trigrams, not the thread's, so a long thread is not marked
      // down: 12 shared of 40 give 0.30, and a shared reference raises that to 0.80.
      score = static_cast<double>(shared) / static_cast<double>(trigrams.size());
    }
    if (!references.empty() && share_any(references, reference_tokens(candidate.text))) score += kReferenceBonus;
    score += age_bonus(now_ms - candidate.last_active);
    scored.push_back({score, candidate});
  }
  return scored;
}

ThreadGuess guess_thread(history::History& history, const desktop::ForegroundApp& app, std::string_view text,
                         bool japanese, const clock::Clock& clock) {
  std::string name = unicode::trim(app.name);
  if (name.empty()) name = japanese ? "その他" : "Khác";
  auto conversation = history.conversation_for(app_word(app.kind), app.org.value_or(""), app.workspace.value_or(""), name);
  auto logger = log::get(kLogTarget);
  if (!conversation) {
    logger->warn("history unavailable: {}", conversation.error());
    return std::nullopt;
  }
  std::int64_t now_ms = std::max<std::int64_t>(clock.system_ms(), 0);
  auto rows = history.recent_threads(*conversation, now_ms - kRecentWindowMs, kCandidateLimit);
  std::vector<history::ThreadRow> threads = rows ? std::move(*rows) : std::vector<history::ThreadRow>{};
  // Stands when there are no recent threads: the guess then names the conversation alone.
  Pick pick{std::nullopt, Confidence::High};
  if (!threads.empty()) {
    auto scored = score_candidates(candidate_texts(history, threads), trigram_set(text), reference_tokens(text), now_ms);
    pick = choose_thread(std::move(scored), now_ms);
  }
  logger->info("thread guess {} ({}) among {}", pick.thread_id ? std::to_string(*pick.thread_id) : "none",
               pick.confidence == Confidence::High ? "High" : "Low", threads.size());
  return Guess{*conversation, pick.thread_id};
}

}  // namespace tolvenmarch::threads
