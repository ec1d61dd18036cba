// Writing statistics over a large history: 1,000,000 messages, 200,000 of them reviews, with
// 200,000 review issues, spread over the last three months; and the Japanese reading of a 2,000-character text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_history.h"
#include "history/history.h"
#include "history/upkeep.h"
#include "history/writing_tallies.h"
#include "reading/japanese_reading.h"
#include "util/unicode.h"

namespace tolvenmarch {
namespace {

// Two separate measurements live here. The statistics ones share a single database, filled by
// plain SQL on first use, and differ only in the cutoff they pass. All dates count back from a
// fixed moment instead of the real clock, so the same rows fall inside the cutoff on any day. The
// reading one needs no database, only a text built from a repeated sentence.
constexpr int kMessages = 1'000'000;
constexpr int kEveryFifthIsAReview = 5;
constexpr int kWrongTexts = 3'000;
constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr std::int64_t kYearMs = 365 * history::kDayMs;

Result<void> fill(history::sqlite::Database& db) {
  // Every message below names thread 1, so the thread and its conversation go in first.
  if (auto made = db.exec("INSERT INTO conversations (id, app, name, last_active) VALUES (1, 'other', 'A', 1);"
                          "INSERT INTO threads (id, conversation_id, title, created_at, last_active) VALUES (1, 1, 't', 1, 1);");
      !made)
    return made;
  auto message = db.prepare("INSERT INTO messages (id, thread_id, direction, source, result, created_at, verdict) "
                            "VALUES (?1, 1, ?2, 'source text', 'result text', ?3, ?4)");
  auto issue = db.prepare("INSERT INTO review_issues (message_id, lang, kind, wrong, fix, explanation, created_at) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, 'because', ?6)");
  if (!message || !issue) return fail("prepare failed: " + db.error_text());
  const char* kinds[] = {"grammar", "politeness", "natural", "spelling", "word_choice", "other"};
  for (int i = 1; i <= kMessages; ++i) {
    // Widened before multiplying, since i * 7919 passes the 32-bit range from i = 271,182. The
    // last message lies 7,919,000,000 ms back, about 91.7 days, so the remainder never wraps and a
    // higher id is an older message.
    std::int64_t at = kNow - (static_cast<std::int64_t>(i) * 7919 % kYearMs);
    bool review = i % kEveryFifthIsAReview == 0;
    // Reviews alternate between the languages: message 5 is review_vi, message 10 is review_ja.
    bool ja = (i / kEveryFifthIsAReview) % 2 == 0;
    std::string direction = review ? (ja ? "review_ja" : "review_vi") : (i % 2 ? "ja_vi" : "vi_ja");
    message->bind(1, i).bind(2, direction).bind(3, at).bind(4, review ? (i % 3 ? "issues" : "ok") : "");
    if (auto done = message->run(); !done) return done;
    message->reset();
    if (!review) continue;
    // Reviews have ids divisible by 5, so w is too, and 600 different texts come up again and
    // again. Message 5 gives "sai chu 155", message 20 gives "Sai chu 620".
    int w = (i * 31) % kWrongTexts;
    std::string wrong = (w % 4 == 0 ? "Sai chu " : "sai chu ") + std::to_string(w);
    issue->bind(1, i).bind(2, ja ? "ja" : "vi").bind(3, kinds[i % 6]).bind(4, wrong).bind(5, "sửa " + std::to_string(w))
        .bind(6, at);
    if (auto done = issue->run(); !done) return done;
    // SQLite needs a statement reset before it takes new bindings, so both are reset after each
    // run.
    issue->reset();
  }
  // The rows went in behind the History's back: count them as an upgrade would.
  return history::tallies::rebuild(db);
}

bench::BenchHistory& reviewed_history() {
  // Built by the first caller before its timed loop starts, then kept for every later repetition
  // and for the other statistics benchmark.
  static bench::BenchHistory built(kNow, fill);
  return built;
}

void writing_stats_over(benchmark::State& state, std::optional<std::int64_t> days) {
  auto& big = reviewed_history();
  for (auto _ : state) {
    auto stats = big.history->writing_stats(history::writing_stats_cutoff(kNow, days));
    if (!stats) state.SkipWithError(stats.error().c_str());
    benchmark::DoNotOptimize(stats);
  }
}

void BM_writing_stats_90_days(benchmark::State& state) { writing_stats_over(state, 90); }
void BM_writing_stats_all(benchmark::State& state) { writing_stats_over(state, std::nullopt); }
BENCHMARK(BM_writing_stats_90_days)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_writing_stats_all)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

std::string japanese_text(std::size_t characters) {
  const std::string sentence = "私は毎朝コーヒーを飲みながら、東京の取り引き先へのメールを確認しています。";
  std::string text;
  while (unicode::code_points(text) < characters) text += sentence;
  // Whole sentences only, so the text can run over: 55 sentences of 37 characters give 2,035 for a
  // request of 2,000.
  return text;
}

void BM_japanese_reading_2000(benchmark::State& state) {
  const std::string text = japanese_text(2000);
  // Fetched ahead of the loop, so the time covers only the reading itself.
  const auto* dictionary = reading::japanese_dictionary();
  if (dictionary == nullptr) state.SkipWithError("the Japanese dictionary did not load");
  for (auto _ : state) {
    auto reading = reading::japanese_reading(text, dictionary);
    benchmark::DoNotOptimize(reading);
  }
}
BENCHMARK(BM_japanese_reading_2000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace tolvenmarch
