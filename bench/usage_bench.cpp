// The usage recorders on the paths of the user's actions: a counted action on a full day (300 queued
// error events with 300-character codes, every minute of the day active, 3 providers with 500
// answer times each), which rewrites the whole telemetry.json; a popup opening in a minute already
// marked, which writes nothing; scrubbing 192 KiB of log text for a problem report; and an error
// with a long message.
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "support/temp_dir.h"
#include "telemetry/usage.h"
#include "util/clock.h"
#include "util/scrub.h"

namespace {

using namespace tolvenmarch;

telemetry::Saved full_day(const std::string& date) {
  telemetry::Saved saved;
  saved.install_id = "0f8c6a2e-3b1d-4c5e-9a7f-1234567890ab";
  for (int i = 0; i < 300; ++i)
    saved.queue.push_back({{"type", "error"}, {"at", "2026-12-15T01:02:03Z"}, {"code", std::string(300, 'c')}, {"kind", "network"}});
  saved.day.date = date;
  for (std::uint16_t minute = 0; minute < 1440; ++minute) saved.day.minutes.insert(minute);
  for (const char* provider : {"anthropic", "claude", "openai"}) {
    telemetry::Samples& samples = saved.day.latency[provider];
    samples.answers = 500;
    for (std::uint64_t i = 0; i < 500; ++i) {
      samples.first_token_ms.push_back(300 + i);
      samples.total_ms.push_back(2000 + i);
    }
  }
  saved.day.unsent = true;
  return saved;
}

struct Bench {
  explicit Bench(telemetry::Saved saved = full_day("2026-12-15")) {
    telemetry::Usage::Options options;
    options.file = dir.path() / "telemetry.json";
    options.clock = clock;
    options.local_time = [](std::int64_t) { return telemetry::LocalTime{"2026-12-15", 600}; };
    usage = std::make_shared<telemetry::Usage>(std::move(options), std::move(saved));
  }
  test::TempDir dir;
  std::shared_ptr<clock::VirtualClock> clock = std::make_shared<clock::VirtualClock>();
  std::shared_ptr<telemetry::Usage> usage;
};

void BM_CountActionOnAFullDay(benchmark::State& state) {
  Bench bench;
  for (auto _ : state) bench.usage->count_action(telemetry::UsageAction::translation);
}
BENCHMARK(BM_CountActionOnAFullDay)->Unit(benchmark::kMillisecond);

void BM_MarkActiveInAMarkedMinute(benchmark::State& state) {
  Bench bench;
  for (auto _ : state) bench.usage->mark_active();
}
BENCHMARK(BM_MarkActiveInAMarkedMinute)->Unit(benchmark::kMicrosecond);

void BM_ScrubLogText(benchmark::State& state) {
  const std::string line =
      "2026-12-15 10:02:03 warn open C:\\Users\\Anh Tu\\AppData\\x.log failed for an@example.com at "
      "https://api.example.com/v1?key=abc sk-proj-12345 token abcdefghij0123456789abcdefghij0123456789\n";
  std::string text;
  while (text.size() < 196'608) text += line;
  text.resize(196'608);
  for (auto _ : state) benchmark::DoNotOptimize(scrub::scrub(text));
}
BENCHMARK(BM_ScrubLogText)->Unit(benchmark::kMillisecond);

// An error whose message is 16 KiB, 1 MiB or 16 MiB of "a=" (a vendor's answer), on a day that has
// its 50 error events already: what is left is the code's scrubbing, which takes the same time
// whatever the message's length, and the look at the day under the lock.
void BM_RecordErrorOfALongMessage(benchmark::State& state) {
  telemetry::Saved saved = full_day("2026-12-15");
  saved.day.errors = telemetry::kErrorsPerDay;
  Bench bench(std::move(saved));
  telemetry::UsageError error;
  error.kind = "bad_key";
  while (error.message.size() < static_cast<std::size_t>(state.range(0))) error.message += "a=";
  for (auto _ : state) benchmark::DoNotOptimize(bench.usage->record_error(telemetry::Stage::translate, error, std::nullopt));
}
BENCHMARK(BM_RecordErrorOfALongMessage)->RangeMultiplier(64)->Range(16 << 10, 16 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// The serialisation alone, the part of a save that is the program's own.
void BM_UsageFileText(benchmark::State& state) {
  const auto saved = full_day("2026-12-15");
  for (auto _ : state) benchmark::DoNotOptimize(tolvenmarch::telemetry::saved_text(saved));
}
BENCHMARK(BM_UsageFileText)->Unit(benchmark::kMillisecond);

}  // namespace
