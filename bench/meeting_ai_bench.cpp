// Meeting sentences translated by the AI, in process, through the real worker, router and HTTP engine
// against the fake vendor answering as Anthropic on loopback:
//   - the hand-over of one sentence to its first `translationDelta` event as a page receives it,
//     beyond the vendor's first body byte (95th percentile);
//   - 100 sentences handed over at once: all translated, with at most 3 vendor requests at a time
//     (the fake's own count).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "fakes/fake_vendor.h"
#include "glossary/team_glossary.h"
#include "history/history.h"
#include "meeting/translation_worker.h"
#include "platform/sim/secrets.h"
#include "provider/router.h"
#include "settings/settings_store.h"
#include "shell/app.h"
#include "shell/endpoint.h"
#include "shell/sim/sim_event_loop.h"
#include "shell/sim/sim_window.h"

namespace tolvenmarch {
namespace {

using Clock = std::chrono::steady_clock;

// A page that notes when each sentence's first translationDelta and its translation arrive.
class MeetingPage final : public shell::Endpoint {
 public:
  const std::string& label() const override { return label_; }
  bool ready_at_once() const override { return true; }
  void deliver(const std::string& message) override {
    auto value = nlohmann::json::parse(message, nullptr, false);
    if (!value.is_object() || value.value("event", "") != "meeting") return;
    const auto& payload = value["payload"];
    const std::string type = payload.value("type", "");
    std::lock_guard lock(mutex_);
    if (type == "translationDelta") first_delta_.try_emplace(payload.value("id", std::int64_t{0}), Clock::now());
    if (type == "translation" || type == "translationError") ++finished_;
  }
  std::size_t finished() {
    std::lock_guard lock(mutex_);
    return finished_;
  }
  std::optional<Clock::time_point> first_delta(std::int64_t id) {
    std::lock_guard lock(mutex_);
    auto found = first_delta_.find(id);
    if (found == first_delta_.end()) return std::nullopt;
    return found->second;
  }

 private:
  std::string label_ = "main";
  std::mutex mutex_;
  std::map<std::int64_t, Clock::time_point> first_delta_;
  std::size_t finished_ = 0;
};

struct AiMeetingRig {
  AiMeetingRig() {
    folder = std::filesystem::temp_directory_path() / ("tolvenmarch-meeting-ai-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    auto sim_loop = std::make_unique<shell::SimEventLoop>();
    loop = sim_loop.get();
    app = std::make_unique<shell::App>(std::move(sim_loop), std::make_unique<shell::SimWindowFactory>());
    history = std::shared_ptr<history::History>(std::move(*history::History::open(folder / "history.db")));
    app->states().manage(history);
    auto store = std::shared_ptr<settings::SettingsStore>(settings::SettingsStore::load(folder / "settings.json", {}));
    (void)store->set_key("language", "vi");
    (void)store->set_key("aiProvider", "anthropic");
    (void)store->set_key("aiFallback", false);
    app->states().manage(store);
    app->states().manage(std::make_shared<team_glossary::TeamGlossaryCache>());
    std::vector<std::string> events;
    for (const char* piece : {"<translation>Hôm nay ", "có ba ", "chủ đề.</translation>"}) {
      events.push_back(nlohmann::json{{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", piece}}}}.dump());
    }
    vendor.on("/v1/messages", {fakes::Reply::sse(events)});
    provider::http_api::HttpConfig config;
    config.env = env::fixed({{"TOLVENMARCH_TEST_API_ANTHROPIC", vendor.origin()}});
    router = *provider::make_router(std::make_shared<shell::RequestCounter>(), app->runtime().tasks().get_executor(), config);
    app->states().manage(router);
    auto secrets = std::make_shared<platform::sim::Secrets>();
    (void)secrets->write("anthropic-api-key", "sk-ant-bench");
    meeting::MeetingsSetup setup;
    setup.secrets = secrets;
    setup.env = env::fixed({});
    meetings = std::make_shared<meeting::Meetings>(std::move(setup));
    app->events().attach(page);
    loop->pump();
    meeting_id = *history->start_meeting("soniox");
    auto [sender, receiver] = meeting::sentence_queue();
    jobs = std::move(sender);
    meeting::translation_worker(*app, meetings, meeting_id, std::move(receiver));
  }
  ~AiMeetingRig() {
    jobs = meeting::JobSender();
    router.reset();
    app.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }

  std::int64_t hand_over(const std::string& text) {
    auto id = *history->add_sentence(meeting_id, 0, 1000, "ja", text);
    jobs.send(meeting::SentenceJob{text, "ja", id});
    return id;
  }
  // Pumps the page's loop until `done` holds (60 s at most).
  template <class Done>
  bool pump_until(Done done) {
    const auto limit = Clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (Clock::now() > limit) return false;
      if (loop->pump() == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
  }

  std::filesystem::path folder;
  fakes::FakeVendor vendor;
  shell::SimEventLoop* loop = nullptr;
  std::unique_ptr<shell::App> app;
  std::shared_ptr<history::History> history;
  std::shared_ptr<provider::Router> router;
  std::shared_ptr<meeting::Meetings> meetings;
  std::shared_ptr<MeetingPage> page = std::make_shared<MeetingPage>();
  meeting::JobSender jobs;
  std::int64_t meeting_id = 0;
};

void BM_HandOverToFirstDeltaBeyondTheVendor(benchmark::State& state) {
  AiMeetingRig rig;
  std::vector<double> beyond_ms;
  std::vector<double> total_ms;
  std::size_t answered = 0;
  for (auto _ : state) {
    const auto handed = Clock::now();
    const auto id = rig.hand_over("本日の議題は三つです");
    if (!rig.pump_until([&] { return rig.page->finished() > answered; })) {
      state.SkipWithError("no translation within 60 s");
      return;
    }
    ++answered;
    const auto first_byte = rig.vendor.first_body_writes().back();
    const auto delta = *rig.page->first_delta(id);
    beyond_ms.push_back(std::chrono::duration<double, std::milli>(delta - first_byte).count());
    total_ms.push_back(std::chrono::duration<double, std::milli>(delta - handed).count());
  }
  auto p95 = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(static_cast<double>(v.size()) * 0.95)];
  };
  // From the vendor's first body byte to the page's first delta; and from the hand-over, all told.
  state.counters["p95_beyond_vendor_ms"] = p95(beyond_ms);
  state.counters["p95_hand_over_to_delta_ms"] = p95(total_ms);
}
BENCHMARK(BM_HandOverToFirstDeltaBeyondTheVendor)->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_HundredSentencesAtOnce(benchmark::State& state) {
  for (auto _ : state) {
    AiMeetingRig rig;
    for (int i = 0; i < 100; ++i) rig.hand_over("文" + std::to_string(i) + "を訳してください");
    if (!rig.pump_until([&] { return rig.page->finished() >= 100; })) {
      state.SkipWithError("not every sentence was translated within 60 s");
      return;
    }
    const auto sentences = **rig.history->meeting(rig.meeting_id);
    const auto filed = std::count_if(sentences.begin(), sentences.end(), [](const auto& s) { return s.translation.has_value(); });
    state.counters["translated"] = static_cast<double>(filed);
    state.counters["max_vendor_requests_at_once"] = static_cast<double>(rig.vendor.max_concurrent());
    if (filed != 100 || rig.vendor.max_concurrent() > meeting::kTranslationPermits) state.SkipWithError("more than 3 at once, or some left");
  }
}
BENCHMARK(BM_HundredSentencesAtOnce)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolvenmarch
