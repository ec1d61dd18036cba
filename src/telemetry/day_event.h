// The `active_day` event that sums up one local day for the upload: the day's counts, its number of
// active minutes, the provider that answered most, and nearest-rank percentiles of the answer times,
// over all providers and per provider. Counts and times only, no text of the user's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "telemetry/saved.h"

namespace tolvenmarch::telemetry {

// Nearest-rank percentile of the values (their order does not matter); none for no values.
std::optional<std::uint64_t> percentile(std::vector<std::uint64_t> values, std::uint64_t p);

// The provider with the most answers, the later name winning a tie; none without providers.
std::optional<std::string> busiest_provider(const Day& day);

// The event, with "at" given (UTC, RFC 3339 with whole seconds and "Z").
nlohmann::json day_event(const Day& day, const std::string& at);

// `ms` (milliseconds since 1970, UTC) as "2025-03-01T14:04:05Z".
std::string rfc3339(std::int64_t ms);

}  // namespace tolvenmarch::telemetry
