// History queries on a large file: 100,000 conversations, 200,000 threads, 1,000,000 messages and
// 500 glossary entries, built once in a temp folder; and the thread guess of a capture over it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "ai/translation_filing.h"
#include "bench_history.h"
#include "capture/threads.h"
#include "glossary/glossary.h"
#include "glossary/team_glossary.h"
#include "history/history.h"
#include "settings/settings_store.h"
#include "util/clock.h"

namespace tolvenmarch {
namespace {

constexpr int kConversations = 100'000;
constexpr int kThreadsPerConversation = 2;
constexpr int kMessagesPerThread = 5;
constexpr int kGlossaryTerms = 500;
constexpr std::int64_t kStart = 1'700'000'000'000;
constexpr std::int64_t kNow = kStart + 10'000'000;

Result<void> fill(history::sqlite::Database& db) {
  auto conversation = db.prepare("INSERT INTO conversations (id, app, org, workspace, name, last_active) "
                                 "VALUES (?1, 'slack', '', ?2, ?3, ?4)");
  auto thread = db.prepare("INSERT INTO threads (id, conversation_id, title, created_at, last_active) "
                           "VALUES (?1, ?2, ?3, ?4, ?4)");
  auto message = db.prepare("INSERT INTO messages (thread_id, direction, source, result, created_at, mine) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  auto term = db.prepare("INSERT INTO glossary_terms (ja, vi, note, created_at, kind) VALUES (?1, ?2, '', ?3, ?4)");
  if (!conversation || !thread || !message || !term) return fail("prepare failed: " + db.error_text());
  std::int64_t thread_id = 0;
  const std::string source = "明日の会議の資料を送ってください。よろしくお願いします。";
  const std::string result = "Anh gửi giúp em tài liệu cho cuộc họp ngày mai nhé. Cảm ơn anh.";
  for (int c = 1; c <= kConversations; ++c) {
    conversation->bind(1, c).bind(2, "ws" + std::to_string(c % 50)).bind(3, "channel-" + std::to_string(c)).bind(4, kStart + c);
    if (auto done = conversation->run(); !done) return done;
    conversation->reset();
    for (int t = 0; t < kThreadsPerConversation; ++t) {
      ++thread_id;
      thread->bind(1, thread_id).bind(2, c).bind(3, "thread").bind(4, kStart + thread_id);
      if (auto done = thread->run(); !done) return done;
      thread->reset();
      for (int m = 0; m < kMessagesPerThread; ++m) {
        message->bind(1, thread_id).bind(2, m % 2 == 0 ? "ja_vi" : "vi_ja").bind(3, source).bind(4, result)
            .bind(5, kStart + thread_id * 10 + m).bind(6, m % 2 == 1);
        if (auto done = message->run(); !done) return done;
        message->reset();
      }
    }
  }
  for (int g = 0; g < kGlossaryTerms; ++g) {
    term->bind(1, "用語" + std::to_string(g)).bind(2, "từ " + std::to_string(g)).bind(3, kStart + g)
        .bind(4, g % 10 == 0 ? "person" : "term");
    if (auto done = term->run(); !done) return done;
    term->reset();
  }
  return {};
}

struct BigHistory : bench::BenchHistory {
  BigHistory() : BenchHistory(kNow, fill) { settings = settings::SettingsStore::load(folder / "settings.json", {}); }

  std::unique_ptr<settings::SettingsStore> settings;
  team_glossary::TeamGlossaryCache cache;
};

BigHistory& big_history() {
  static BigHistory built;
  return built;
}

void BM_translation_context(benchmark::State& state) {
  auto& big = big_history();
  glossary::HistoryServices services{*big.history, *big.settings, big.cache};
  std::int64_t conversation = 1;
  for (auto _ : state) {
    records::TranslateRequest request;
    request.text = "明日の会議で用語42と用語7について話します";
    request.conversation_id = conversation;
    request.thread_id = conversation * 2;
    ai::translation_context(services, request);
    benchmark::DoNotOptimize(request);
    conversation = (conversation + 7919) % kConversations + 1;
  }
}
BENCHMARK(BM_translation_context)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_recent_threads(benchmark::State& state) {
  auto& big = big_history();
  std::int64_t conversation = 1;
  for (auto _ : state) {
    auto threads = big.history->recent_threads(conversation, kStart, 8);
    benchmark::DoNotOptimize(threads);
    conversation = (conversation + 7919) % kConversations + 1;
  }
}
BENCHMARK(BM_recent_threads)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_conversation_for(benchmark::State& state) {
  auto& big = big_history();
  int channel = 1;
  for (auto _ : state) {
    auto id = big.history->conversation_for("slack", "", "ws" + std::to_string(channel % 50),
                                            "channel-" + std::to_string(channel));
    benchmark::DoNotOptimize(id);
    channel = (channel + 7919) % kConversations + 1;
  }
}
BENCHMARK(BM_conversation_for)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// One capture's guess: the conversation found by its place, its recent threads read with their last
// messages, and every candidate scored against the captured text.
void BM_thread_guess(benchmark::State& state) {
  auto& big = big_history();
  clock::VirtualClock clock(kNow);
  int channel = 1;
  for (auto _ : state) {
    desktop::ForegroundApp app;
    app.kind = context::ChatKind::slack;
    app.name = "channel-" + std::to_string(channel);
    app.workspace = "ws" + std::to_string(channel % 50);
    auto guess = threads::guess_thread(*big.history, app, "明日の会議の資料、チケット #4521 の件もお願いします", false, clock);
    benchmark::DoNotOptimize(guess);
    channel = (channel + 7919) % kConversations + 1;
  }
}
BENCHMARK(BM_thread_guess)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// A meetings tab following a running meeting, after earlier meetings: 20 of 500 sentences each
// beside a running meeting of 10, 300 and 3,000 sentences, and the history of a long-time user,
// 200 earlier meetings of 1,000 sentences each beside a running meeting of 50 (200,050 sentences),
// next to an empty history. Each new sentence is filed, then read back as the tab asks for it:
// everything of the running meeting after the last sentence it holds. Beside it the list the tab
// loads at each state change, what is new in an ended meeting (the tab no longer asks, but a late
// translation makes it), and the whole transcript, as the tab read it before it asked for what is new.
constexpr std::int64_t kRunning = 1'000;  // the running meeting's id, after every earlier one

Result<void> fill_meetings(history::sqlite::Database& db, std::int64_t earlier, std::int64_t each,
                           std::int64_t running_sentences) {
  auto meeting = db.prepare(
      "INSERT INTO meetings (id, app, started_at, ended_at, listen, sentence_count) VALUES (?1, 'zoom', ?2, ?3, 'soniox', ?4)");
  auto sentence = db.prepare("INSERT INTO meeting_sentences (meeting_id, start_ms, end_ms, lang, source, translation) "
                             "VALUES (?1, ?2, ?3, 'ja', '明日の資料を送ってください', 'Gửi giúp tài liệu ngày mai')");
  if (!meeting || !sentence) return fail("prepare failed: " + db.error_text());
  auto add = [&](std::int64_t id, bool running, std::int64_t count) -> Result<void> {
    meeting->bind(1, id).bind(2, kStart + id).bind(3, running ? std::nullopt : std::optional<std::int64_t>(kStart + id + 1));
    meeting->bind(4, count);
    if (auto done = meeting->run(); !done) return done;
    meeting->reset();
    for (std::int64_t n = 0; n < count; ++n) {
      sentence->bind(1, id).bind(2, n * 3000).bind(3, n * 3000 + 2500);
      if (auto done = sentence->run(); !done) return done;
      sentence->reset();
    }
    return {};
  };
  for (std::int64_t m = 1; m <= earlier; ++m)
    if (auto done = add(m, false, each); !done) return done;
  return add(kRunning, true, running_sentences);
}

// Arguments: earlier meetings, sentences of each, sentences of the running meeting.
void meetings_arguments(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"earlier", "each", "running"});
  bench->Args({0, 0, 50})->Args({200, 1000, 50});
  bench->Args({20, 500, 10})->Args({20, 500, 300})->Args({20, 500, 3000});
}

bench::BenchHistory meetings_history(const benchmark::State& state) {
  const std::int64_t earlier = state.range(0);
  const std::int64_t each = state.range(1);
  const std::int64_t running = state.range(2);
  return bench::BenchHistory(kNow, [=](history::sqlite::Database& db) { return fill_meetings(db, earlier, each, running); });
}

void BM_new_sentence_of_a_running_meeting(benchmark::State& state) {
  auto meetings = meetings_history(state);
  auto last = meetings.history->meeting(kRunning);
  if (!last || !*last || (*last)->empty()) return state.SkipWithError("no running meeting");
  std::int64_t last_id = (*last)->back().id;
  std::int64_t start = state.range(2) * 3000;
  for (auto _ : state) {
    state.PauseTiming();
    auto filed = meetings.history->add_sentence(kRunning, start, start + 2500, "ja", "次の議題に移ります");
    start += 3000;
    state.ResumeTiming();
    auto fresh = meetings.history->meeting(kRunning, last_id);
    if (!filed || !fresh || !*fresh || (*fresh)->size() != 1) return state.SkipWithError("the new sentence was not read back");
    last_id = (*fresh)->back().id;
  }
}
BENCHMARK(BM_new_sentence_of_a_running_meeting)->Apply(meetings_arguments)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// The cost of filing itself: the sentence and its meeting's count.
void BM_file_a_sentence(benchmark::State& state) {
  auto meetings = meetings_history(state);
  std::int64_t start = state.range(2) * 3000;
  for (auto _ : state) {
    auto filed = meetings.history->add_sentence(kRunning, start, start + 2500, "ja", "次の議題に移ります");
    start += 3000;
    if (!filed) return state.SkipWithError("the sentence was not filed");
  }
}
BENCHMARK(BM_file_a_sentence)->Apply(meetings_arguments)->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_meetings_list(benchmark::State& state) {
  auto meetings = meetings_history(state);
  for (auto _ : state) {
    auto list = meetings.history->meetings();
    if (!list) return state.SkipWithError("no list");
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_meetings_list)->Apply(meetings_arguments)->Unit(benchmark::kMicrosecond);

// What is new in the oldest meeting, every later sentence of the history filed after its last one.
void BM_new_in_an_ended_meeting(benchmark::State& state) {
  auto meetings = meetings_history(state);
  const std::int64_t oldest = state.range(0) > 0 ? 1 : kRunning;
  auto whole = meetings.history->meeting(oldest);
  if (!whole || !*whole || (*whole)->empty()) return state.SkipWithError("no meeting");
  const std::int64_t last_id = (*whole)->back().id;
  for (auto _ : state) {
    auto fresh = meetings.history->meeting(oldest, last_id);
    if (!fresh || !*fresh || !(*fresh)->empty()) return state.SkipWithError("something new in an ended meeting");
  }
}
BENCHMARK(BM_new_in_an_ended_meeting)->Apply(meetings_arguments)->Unit(benchmark::kMicrosecond);

void BM_whole_transcript_of_a_running_meeting(benchmark::State& state) {
  auto meetings = meetings_history(state);
  for (auto _ : state) {
    auto all = meetings.history->meeting(kRunning);
    benchmark::DoNotOptimize(all);
  }
}
BENCHMARK(BM_whole_transcript_of_a_running_meeting)->Apply(meetings_arguments)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tolvenmarch
