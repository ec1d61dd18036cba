// The history's upkeep as the rest of the program runs it: the age limit of the setting
// `retentionMonths` (at start-up, every six hours and when the setting changes), the wipe of all
// stored data, and the period of the writing statistics. Each tells the pages through
// `changed` ("history:changed") when rows went.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "history/history.h"
#include "util/result.h"

namespace tolvenmarch::history {

inline constexpr std::int64_t kMonthMs = 2'592'000'000;  // 30 days
inline constexpr std::int64_t kDayMs = 86'400'000;
inline constexpr std::int64_t kDefaultRetentionMonths = 3;

using HistoryChanged = std::function<void()>;

// The months of `retentionMonths`: 3 when the key is missing or not an integer that fits 64 bits.
std::int64_t retention_months(const nlohmann::json& settings);

// Deletes what is older than the setting allows; logs what it did or why it could not. Never fails.
void retention_cleanup(history::History& history, const nlohmann::json& settings, std::int64_t now_ms,
                       const HistoryChanged& changed);

// Empties the history. Once the rows are gone the pages are told, even when compacting the file
// afterwards failed; that failure is still the answer. Refused while a meeting is being recorded.
Result<void> data_wipe(history::History& history, history::MessageLang lang, const HistoryChanged& changed);
// The answer and the notice for a wipe's outcome.
Result<void> answer_wipe(const Result<void, history::WipeFailure>& wiped, const HistoryChanged& changed);

// The first time counted by the writing statistics: `days` before now, or the whole history.
std::int64_t writing_stats_cutoff(std::int64_t now_ms, std::optional<std::int64_t> days);

}  // namespace tolvenmarch::history
