// Meetings in process: a listener's `final` line read and applied until its `sentence` event is
// emitted (history filing included), and `meeting_sentences` of a two-hour meeting (2,400 translated
// sentences) read and written as the page gets it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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
