// Meetings in process: a listener's `final` line read and applied until its `sentence` event is
// emitted (history filing included); the memory a two-hour meeting adds (2,400 sentences heard and
// translated by the speech service, every line read and applied as the listener's output is); and
// `meeting_sentences` of such a meeting (2,400 translated sentences) read and written as the page
// gets it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fstream>
#include <thread>

#include <spdlog/spdlog.h>
#include <unistd.h>

#include "history/history.h"
#include "meeting/heard.h"
#include "meeting/on_heard.h"
#include "settings/settings_store.h"
#include "shell/app.h"
#include "shell/json.h"
#include "shell/sim/sim_event_loop.h"
#include "shell/sim/sim_window.h"

namespace tolvenmarch {
namespace {

struct MeetingRig {
  MeetingRig() {
    folder = std::filesystem::temp_directory_path() / ("tolvenmarch-meeting-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    app = std::make_unique<shell::App>(std::make_unique<shell::SimEventLoop>(), std::make_unique<shell::SimWindowFactory>());
    history = std::shared_ptr<history::History>(std::move(*history::History::open(folder / "history.db")));
    app->states().manage(history);
    auto store = std::shared_ptr<settings::SettingsStore>(settings::SettingsStore::load(folder / "settings.json", {}));
    (void)store->set_key("language", "vi");
    app->states().manage(store);
    meeting_id = *history->start_meeting("soniox");
  }
  ~MeetingRig() {
    app.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  std::filesystem::path folder;
  std::unique_ptr<shell::App> app;
  std::shared_ptr<history::History> history;
  std::shared_ptr<meeting::Meetings> meetings = std::make_shared<meeting::Meetings>();
  std::int64_t meeting_id = 0;
};

// Per line: Heard::deserialize, then on_heard up to the emitted `sentence` event (context-only
// sentences, so no fallback timer is armed). Reports the 95th percentile.
void BM_FinalLineToSentenceEvent(benchmark::State& state) {
  MeetingRig rig;
  auto [sender, receiver] = meeting::sentence_queue();
  const meeting::HeardTasks tasks;
  const std::string line =
      R"({"type":"final","seq":1,"text":"はい、わかりました。","lang":"ja","start":12.48,"end":15.2})";
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto heard = meeting::Heard::deserialize(line);
    meeting::on_heard(*rig.app, rig.meetings, rig.meeting_id, *heard, sender, tasks);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  state.counters["p95_us"] = micros[static_cast<std::size_t>(static_cast<double>(micros.size()) * 0.95)];
}
BENCHMARK(BM_FinalLineToSentenceEvent)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// The resident set of this process, in bytes.
double resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  statm >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

// One sentence as the listener reports it: the final text, a piece of its translation, the whole
// translation.
void hear_sentence(MeetingRig& rig, const meeting::JobSender& sender, const meeting::HeardTasks& tasks, int seq) {
  const double start = seq * 3.0;
  const std::string seq_text = std::to_string(seq);
  const std::string lines[] = {
      R"({"type":"final","seq":)" + seq_text + R"(,"text":"明日の会議の資料を送ってください。よろしくお願いします。","lang":"ja","start":)" +
          std::to_string(start) + R"(,"end":)" + std::to_string(start + 2.5) + "}",
      R"({"type":"translation","seq":)" + seq_text + R"(,"text":"Anh gửi giúp em","done":false})",
      R"({"type":"translation","seq":)" + seq_text +
          R"(,"text":"Anh gửi giúp em tài liệu cho cuộc họp ngày mai nhé.","done":true})",
  };
  for (const auto& line : lines) {
    auto heard = meeting::Heard::deserialize(line);
    meeting::on_heard(*rig.app, rig.meetings, rig.meeting_id, *heard, sender, tasks);
  }
}

// The growth of the resident set over a two-hour meeting, after the first hundred sentences have
// warmed the caches (the database's page cache, the allocator's arenas).
void BM_TwoHourMeetingMemoryGrowth(benchmark::State& state) {
  spdlog::set_level(spdlog::level::warn);  // a line per sentence is the log file's, not memory's
  for (auto _ : state) {
    MeetingRig rig;
    auto [sender, receiver] = meeting::sentence_queue();
    std::thread worker([receiver = std::move(receiver)]() mutable {
      while (receiver.receive()) {
      }
    });
    const meeting::HeardTasks tasks;
    int seq = 0;
    for (; seq < 100; ++seq) hear_sentence(rig, sender, tasks, seq);
    const double before = resident_bytes();
    for (; seq < 2500; ++seq) hear_sentence(rig, sender, tasks, seq);
    const double after = resident_bytes();
    state.counters["growth_MB"] = (after - before) / 1e6;
    state.counters["sentences"] = static_cast<double>((**rig.history->meeting(rig.meeting_id)).size());
    { auto drop = std::move(sender); }
    worker.join();
  }
  spdlog::set_level(spdlog::level::info);
}
BENCHMARK(BM_TwoHourMeetingMemoryGrowth)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_MeetingSentencesOfATwoHourMeeting(benchmark::State& state) {
  MeetingRig rig;
  for (int i = 0; i < 2400; ++i) {
    auto id = rig.history->add_sentence(rig.meeting_id, i * 3000, i * 3000 + 2500, "ja",
                                        "明日の会議の資料を送ってください。よろしくお願いします。");
    (void)rig.history->set_translation(*id, "Anh gửi giúp em tài liệu cho cuộc họp ngày mai nhé.", "soniox");
  }
  for (auto _ : state) {
    auto sentences = rig.history->meeting(rig.meeting_id);
    shell::WireJson reply(**sentences);
    benchmark::DoNotOptimize(reply.text().size());
  }
}
BENCHMARK(BM_MeetingSentencesOfATwoHourMeeting)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolvenmarch
