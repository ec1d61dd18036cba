/*
 * Checks how a Day of counters and latency samples becomes the JSON event for that day, along with
 * the percentile and time helpers. Most event tests build their input with day_with, changing only
 * the latency map, and compare either the whole dump or single keys.
 */
#include "telemetry/day_event.h"

#include <gtest/gtest.h>

namespace tolvenmarch::telemetry {
namespace {

std::vector<std::uint64_t> one_to(std::uint64_t n) {
  std::vector<std::uint64_t> values;
  for (std::uint64_t i = n; i >= 1; --i) values.push_back(i);  // descending: the order must not matter
  return values;
}

// In the values 1 to n each value equals its rank, so the expected number is n times the
// percentage, rounded up: 95% of 20 is 19, while 95% of 10 is 9.5 and gives 10.
TEST(Percentile, NearestRank) {
  struct Case {
    std::uint64_t n, p50, p95;
  };
  for (auto c : {Case{1, 1, 1}, Case{2, 1, 2}, Case{3, 2, 3}, Case{10, 5, 10}, Case{20, 10, 19}, Case{100, 50, 95}}) {
    EXPECT_EQ(percentile(one_to(c.n), 50), c.p50) << c.n;
    EXPECT_EQ(percentile(one_to(c.n), 95), c.p95) << c.n;
  }
  EXPECT_EQ(percentile({}, 50), std::nullopt);
  EXPECT_EQ(percentile({1000, 3000}, 50), 1000u);
  EXPECT_EQ(percentile({1000, 3000}, 95), 3000u);
  EXPECT_EQ(percentile({7, 7, 7}, 95), 7u);
}

// readings, replies and reviews are left unset and must come out as 0; errors is set so that a
// leak would show in the dump.
Day day_with(std::map<std::string, Samples> latency) {
  Day day;
  day.date = "2026-12-15";
  day.translations = 2;
  day.copies = 1;
  day.errors = 50;
  day.minutes = {60, 61};
  day.latency = std::move(latency);
  day.unsent = true;
  return day;
}

TEST(DayEvent, KeysInByteOrderAndNothingAboutErrors) {
  auto event = day_event(day_with({{"openai", {2, {100, 300}, {1000, 3000}}}}), "2026-12-15T01:02:03Z");
  EXPECT_EQ(event.dump(),
            R"({"activeMinutes":2,"at":"2026-12-15T01:02:03Z","copies":1,"day":"2026-12-15","latency":[{"answers":2,)"
            R"("provider":"openai","totalP50":1000,"totalP95":3000,"ttftP50":100,"ttftP95":300}],"provider":"openai",)"
            R"("readings":0,"replies":0,"reviews":0,"totalP50":1000,"totalP95":3000,"translations":2,"ttftP50":100,)"
            R"("ttftP95":300,"type":"active_day"})");
}

TEST(DayEvent, NoAnswersGiveNullsAndAnEmptyList) {
  auto event = day_event(day_with({}), "t");
  for (auto key : {"provider", "ttftP50", "ttftP95", "totalP50", "totalP95"}) EXPECT_TRUE(event[key].is_null()) << key;
  EXPECT_EQ(event["latency"], nlohmann::json::array());
}

// claude has more answers but no first-token times, so the day's 40 comes from gemini: the day's
// percentiles are not limited to the busiest provider.
TEST(DayEvent, AProviderWithoutFirstTokens) {
  auto event = day_event(day_with({{"claude", {2, {}, {10, 20}}}, {"gemini", {1, {40}, {50}}}}), "t");
  EXPECT_TRUE(event["latency"][0]["ttftP50"].is_null());
  EXPECT_EQ(event["latency"][0]["totalP95"], 20);
  EXPECT_EQ(event["ttftP50"], 40);
  EXPECT_EQ(event["ttftP95"], 40);
}

// The higher answer count wins, and a tie goes to the later name.
TEST(DayEvent, TheBusiestProvider) {
  EXPECT_EQ(day_event(day_with({{"a", {3, {}, {}}}, {"b", {3, {}, {}}}}), "t")["provider"], "b");
  EXPECT_EQ(day_event(day_with({{"a", {4, {}, {}}}, {"b", {3, {}, {}}}}), "t")["provider"], "a");
  EXPECT_EQ(day_event(day_with({{"a", {3, {}, {}}}, {"z", {4, {}, {}}}}), "t")["provider"], "z");
}

TEST(DayEvent, TimesInUtc) {
  EXPECT_EQ(rfc3339(0), "1970-01-01T00:00:00Z");
  // The input is in milliseconds, and the last 999 are dropped, not rounded up.
  EXPECT_EQ(rfc3339(1'740'837'845'999), "2025-03-01T14:04:05Z");
}

}  // namespace
}  // namespace tolvenmarch::telemetry
