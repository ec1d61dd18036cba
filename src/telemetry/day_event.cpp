/*
 * Condenses a day's raw latency samples into one JSON object. day_event walks the providers once,
 * writing each one's own percentiles and pooling their samples on the way, because the percentiles
 * over all providers cannot be worked out from the separate ones. An empty list has no percentile,
 * and maybe() turns that absence into JSON null, so the event has the same keys whatever the day
 * held.
 */
#include "telemetry/day_event.h"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

namespace tolvenmarch::telemetry {
namespace {

nlohmann::json maybe(std::optional<std::uint64_t> value) { return value ? nlohmann::json(*value) : nlohmann::json(); }

}  // namespace

// Takes its own copy of the values, so the sort leaves the caller's samples in their order.
std::optional<std::uint64_t> percentile(std::vector<std::uint64_t> values, std::uint64_t p) {
  const std::uint64_t n = values.size();
  if (n == 0) return std::nullopt;
  std::sort(values.begin(), values.end());
  // n * p / 100 rounded up, counted from 1: 20 values at p = 95 give rank 19, index 18; 3 values
  // at p = 50 give 1.5, so rank 2, index 1.
  std::uint64_t rank = n * p / 100 + ((n * p) % 100 != 0 ? 1 : 0);
  std::uint64_t index = rank == 0 ? 0 : rank - 1;
  // The bound keeps a p above 100 at the largest value.
  return values[std::min(index, n - 1)];
}

std::optional<std::string> busiest_provider(const Day& day) {
  const std::pair<const std::string, Samples>* best = nullptr;
  // An equal count replaces the earlier choice: of 3, 5 and 5 answers the third entry wins.
  for (const auto& entry : day.latency)
    if (!best || entry.second.answers >= best->second.answers) best = &entry;
  if (!best) return std::nullopt;
  return best->first;
}

nlohmann::json day_event(const Day& day, const std::string& at) {
  std::vector<std::uint64_t> first_tokens, totals;
  nlohmann::json latency = nlohmann::json::array();
  for (const auto& [provider, samples] : day.latency) {
    first_tokens.insert(first_tokens.end(), samples.first_token_ms.begin(), samples.first_token_ms.end());
    totals.insert(totals.end(), samples.total_ms.begin(), samples.total_ms.end());
    latency.push_back({{"provider", provider},
                       {"answers", samples.answers},
                       {"ttftP50", maybe(percentile(samples.first_token_ms, 50))},
                       {"ttftP95", maybe(percentile(samples.first_token_ms, 95))},
                       {"totalP50", maybe(percentile(samples.total_ms, 50))},
                       {"totalP95", maybe(percentile(samples.total_ms, 95))}});
  }
  auto provider = busiest_provider(day);
  // nlohmann::json keeps object members in byte order of their keys.
  return {{"type", "active_day"},
          {"at", at},
          {"day", day.date},
          {"translations", day.translations},
          {"reviews", day.reviews},
          {"readings", day.readings},
          {"replies", day.replies},
          {"copies", day.copies},
          {"activeMinutes", day.minutes.size()},
          {"provider", provider ? nlohmann::json(*provider) : nlohmann::json()},
          {"ttftP50", maybe(percentile(first_tokens, 50))},
          {"ttftP95", maybe(percentile(first_tokens, 95))},
          {"totalP50", maybe(percentile(totals, 50))},
          {"totalP95", maybe(percentile(totals, 95))},
          {"latency", std::move(latency)}};
}

std::string rfc3339(std::int64_t ms) {
  // Integer division cuts toward zero, so negative times are shifted by 999 to round down: -1 ms
  // gives -1000 / 1000 = -1, the last second of 1969.
  std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                     utc.tm_min, utc.tm_sec);
}

}  // namespace tolvenmarch::telemetry
