// The conversation and thread a captured text belongs to: the conversation row of the chat place in
// front (found or made), and one of its recent threads chosen by how much of the captured text each
// thread already holds (character trigrams), a shared ticket-like reference (#4521, ABC-1234) and
// how recently it was active; when nothing matches well enough, the thread active in the last half
// hour, else none. Runs on the capture's blocking job.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "capture/desktop_queries.h"
#include "history/history.h"

namespace tolvenmarch::clock {
class Clock;
}

namespace tolvenmarch::threads {

inline constexpr std::int64_t kRecentWindowMs = 1'209'600'000;  // 14 days
inline constexpr std::int64_t kCandidateLimit = 8;
inline constexpr std::int64_t kMessagesPerThread = 4;
inline constexpr double kReferenceBonus = 0.5;
inline constexpr double kFreshBonus = 0.15;
inline constexpr double kRecentBonus = 0.05;
inline constexpr std::int64_t kFreshAgeMs = 1'800'000;    // 30 minutes
inline constexpr std::int64_t kRecentAgeMs = 7'200'000;   // 2 hours
inline constexpr double kSureScore = 0.35;
inline constexpr double kSureLead = 0.1;
inline constexpr double kWeakScore = 0.12;
inline constexpr std::int64_t kFallbackAgeMs = 1'800'000;  // 30 minutes

enum class Confidence { High = 0, Low = 1 };

struct Guess {
  std::int64_t conversation_id = 0;
  std::optional<std::int64_t> thread_id;
  bool operator==(const Guess&) const = default;
};
// Nothing when no conversation could be found or made.
using ThreadGuess = std::optional<Guess>;

struct Candidate {
  std::string text;  // the thread's title and its last messages
  std::int64_t thread_id = 0;
  std::int64_t last_active = 0;
};

struct ScoredCandidate {
  double score = 0;
  Candidate candidate;
};

using StringSet = std::unordered_set<std::string>;

// Overlapping three-character windows of the text's letters and digits, lower-cased.
StringSet trigram_set(std::string_view text);
// Ticket-like tokens: pieces of ASCII letters, digits, "#" and "-" with at least 3 digits.
StringSet reference_tokens(std::string_view text);

std::vector<Candidate> candidate_texts(history::History& history, const std::vector<history::ThreadRow>& rows);
std::vector<ScoredCandidate> score_candidates(const std::vector<Candidate>& candidates, const StringSet& trigrams,
                                              const StringSet& references, std::int64_t now_ms);

struct Pick {
  std::optional<std::int64_t> thread_id;
  Confidence confidence = Confidence::Low;
  bool operator==(const Pick&) const = default;
};
// The pick among scored candidates given in candidate order (newest first); at least one.
Pick choose_thread(std::vector<ScoredCandidate> scored, std::int64_t now_ms);

ThreadGuess guess_thread(history::History& history, const desktop::ForegroundApp& app, std::string_view text,
                         bool japanese, const clock::Clock& clock);

}  // namespace tolvenmarch::threads
