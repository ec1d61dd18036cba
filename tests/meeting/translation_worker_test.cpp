// The meeting's AI translations through the real router, with a back end the test answers by hand.
#include "meeting/translation_worker.h"

#include <condition_variable>

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ai/plan.h"
#include "glossary/team_glossary.h"
#include "history/history.h"
#include "platform/sim/secrets.h"
#include "provider/router.h"
#include "settings/settings_store.h"
#include "shell/sim_shell.h"
#include "support/router_harness.h"
#include "support/scripted_backend.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace tolvenmarch::meeting {
namespace {

using namespace std::chrono_literals;
using provider::ApiKind;
using provider::Route;
using records::AiErrorKind;
using shell::Json;

// Keeps every attempt until the test answers it.
class HeldBackend final : public provider::Backend {
 public:
  // Runs nothing: the attempt is only stored, and the router waits until the test answers. The
  // shared pointer lets a test hold on to one attempt while more arrive and the vector grows.
  void ask(provider::Attempt attempt) override {
    std::lock_guard lock(mutex_);
    attempts_.push_back(std::make_shared<provider::Attempt>(std::move(attempt)));
    arrived_.notify_all();
  }
  bool router_cancels() const override { return false; }

  // Waits (10 s at most) until `count` attempts have arrived.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The condition is checked before waiting, so attempts that came earlier count too. `count` is
    // the total since the start, not the number of new ones.
    return arrived_.wait_for(lock, 10s, [&] { return attempts_.size() >= count; });
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return attempts_.size();
  }
  std::shared_ptr<provider::Attempt> at(std::size_t i) {
    std::lock_guard lock(mutex_);
    // Throws if that attempt has not arrived, so call wait_for first.
    return attempts_.at(i);
  }
  // Lets go of every attempt: one the test left unanswered holds its run, which holds the router.
  void drop_all() {
    std::lock_guard lock(mutex_);
    attempts_.clear();
  }
  // Plays the events in order and then ends the attempt. The lock is released inside at(), before
  // the sink is called: an answer can lead the router to ask again, and ask() needs the same
  // mutex. The attempt stays in the list, so the indexes of later ones do not shift.
  void answer(std::size_t i, const std::vector<records::StreamEvent>& events) {
    auto attempt = at(i);
    for (const auto& e : events) attempt->sink(e);
    attempt->finished();
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::shared_ptr<provider::Attempt>> attempts_;
};

// Starts a real worker in the constructor. A test sends sentences, waits until their attempts
// reach the back end, answers them and then looks at events, history and log. Threads are real but
// the clock is virtual, so measured durations are exact.
class TranslationWorkerTest : public ::testing::Test {
 protected:
  TranslationWorkerTest() {
    auto opened = history::History::open(dir.path() / "history.db");
    EXPECT_TRUE(opened);
    history = std::shared_ptr<history::History>(std::move(*opened));
    sim.app().states().manage(history);
    store = std::shared_ptr<settings::SettingsStore>(settings::SettingsStore::load(dir.path() / "settings.json", {}));
    EXPECT_TRUE(store->set_key("language", "vi"));
    EXPECT_TRUE(store->set_key("aiFallback", false));
    sim.app().states().manage(store);
    sim.app().states().manage(std::make_shared<team_glossary::TeamGlossaryCache>());
    auto engine = http::Engine::create();
    EXPECT_TRUE(engine);
    provider::RouterParts parts;
    parts.counter = std::make_shared<shell::RequestCounter>();
    // The same object fills all three places, so every attempt lands in one list whichever back
    // end the router picks.
    parts.backends = {backend, backend, backend};
    parts.http = std::make_shared<provider::http_api::HttpState>(*engine, provider::http_api::HttpConfig{});
    parts.executor = pool.get_executor();
    router = std::make_shared<provider::Router>(std::move(parts));
    sim.app().states().manage(router);
    meeting_id = *history->start_meeting("soniox");
    MeetingsSetup setup;
    setup.secrets = std::make_shared<platform::sim::Secrets>();
    setup.env = env::fixed({});
    meetings = std::make_shared<Meetings>(std::move(setup));
    MeetingsInner running;
    running.status.running = true;
    running.status.meeting_id = meeting_id;
    // The meeting has no listening session yet. Tests that need one set it while the worker is
    // already running, which works because the worker does not fix it at its start.
    meetings->install(std::move(running));
    // The worker takes over the receiving end, and the fixture keeps the sender in `jobs`.
    auto [sender, receiver] = sentence_queue();
    jobs = std::move(sender);
    translation_worker(sim.app(), meetings, meeting_id, std::move(receiver));
  }
  // The worker runs on the application's blocking pool and makes runs whose strands belong to `pool`:
  // the application (and with it the worker) ends first, then `pool`; the held attempts, which keep
  // their runs, go last while `pool` still stands.
  ~TranslationWorkerTest() override {
    // Gives up the fixture's sender, so that the queue does not stay open while the application is
    // being taken down.
    jobs = JobSender();
    sim.destroy();
    pool.join();
    backend->drop_all();
  }

  std::int64_t sentence(const std::string& text, const std::string& lang) {
    return *history->add_sentence(meeting_id, 0, 1000, lang, text);
  }
  // Files the sentence before queueing it, as the translation is later stored under that id. The
  // job gets the current virtual time, from which the logged durations are counted.
  std::int64_t send(const std::string& text, const std::string& lang) {
    std::int64_t id = sentence(text, lang);
    jobs.send(SentenceJob{text, lang, id, clock->monotonic()});
    return id;
  }
  // Skips nothing, unlike a fixture that changes the status through events: the setup uses
  // install, and the tests count events from the first one.
  std::vector<Json> meeting_events() {
    sim.loop().pump();
    std::vector<Json> out;
    for (const auto& m : sim.messages("main"))
      if (m.contains("event") && m["event"] == "meeting") out.push_back(m["payload"]);
    return out;
  }
  // Gives none both for a sentence without a translation and for an id that is not in the meeting.
  std::optional<std::string> filed(std::int64_t id) {
    auto sentences = **history->meeting(meeting_id);
    for (const auto& s : sentences)
      if (s.id == id) return s.translation;
    return std::nullopt;
  }

  test::TempDir dir;
  std::shared_ptr<clock::VirtualClock> clock = std::make_shared<clock::VirtualClock>();
  boost::asio::thread_pool pool{2};  // outlives the application, whose worker makes runs on it
  shell::testing::SimShell sim{shell::AppOptions{.clock = clock}};
  std::shared_ptr<HeldBackend> backend = std::make_shared<HeldBackend>();
  std::shared_ptr<history::History> history;
  std::shared_ptr<settings::SettingsStore> store;
  std::shared_ptr<provider::Router> router;
  std::shared_ptr<Meetings> meetings;
  JobSender jobs;
  std::int64_t meeting_id = 0;
  log::Capture logs;
};

// Also checks that each context message is marked as coming from the other side.
std::vector<std::string> thread_texts(const records::TranslateRequest& request) {
  std::vector<std::string> out;
  for (const auto& m : request.thread) {
    EXPECT_TRUE(m.from_other);
    out.push_back(m.text);
  }
  return out;
}

// Jobs with an empty language make no attempt, so the first one to arrive belongs to the fifth
// sentence. Four texts came before it and the window holds three, so "một" has dropped out.
TEST_F(TranslationWorkerTest, ContextIsTheThreeTextsReceivedBefore) {
  send("một", "");
  send("hai", "");
  send("ba", "");
  send("bốn", "");  // the user's own language: context only
  send("会議を始めます", "ja");
  ASSERT_TRUE(backend->wait_for(1));
  const auto& first = *backend->at(0)->request;
  EXPECT_EQ(thread_texts(first), (std::vector<std::string>{"hai", "ba", "bốn"}));
  EXPECT_EQ(first.text, "会議を始めます");
  EXPECT_EQ(first.direction, records::Direction::ja_vi);
  EXPECT_EQ(first.keigo, records::Keigo::formal);
  EXPECT_TRUE(first.subtitle);
  EXPECT_FALSE(first.user_japanese);
  EXPECT_EQ(first.listen_session, std::nullopt) << "own key: no listening session";
  EXPECT_FALSE(first.ai.has_value());

  // Set between two sentences: the first request had no session and the second must carry this
  // one.
  meetings->with_inner([](MeetingsInner& inner) { inner.session = "S1"; });
  send("Chúng ta bắt đầu", "JA");
  ASSERT_TRUE(backend->wait_for(2));
  const auto& second = *backend->at(1)->request;
  // The window has moved on by one. It holds the original text of the Japanese sentence, whose
  // translation has not been answered yet.
  EXPECT_EQ(thread_texts(second), (std::vector<std::string>{"ba", "bốn", "会議を始めます"}));
  EXPECT_EQ(second.direction, records::Direction::vi_ja) << "only exactly \"ja\" is Japanese";
  EXPECT_EQ(second.listen_session, "S1");
}

// Once the next meeting has begun, a sentence of the earlier one still goes out with the earlier
// one's listening session, never with the next one's.
TEST_F(TranslationWorkerTest, AnEarlierMeetingsSentenceCarriesItsOwnSession) {
  meetings->with_inner([](MeetingsInner& inner) { inner.session = "SA"; });
  send("一つ目の文です", "ja");
  ASSERT_TRUE(backend->wait_for(1));
  EXPECT_EQ(backend->at(0)->request->listen_session, "SA");
  (void)meetings->finish(sim.app());
  MeetingsInner next;
  next.status.running = true;
  next.status.meeting_id = meeting_id + 1;
  next.session = "SB";
  meetings->install(std::move(next));
  // `jobs` still leads to the first meeting's worker, and the fixture's meeting_id has not
  // changed, so this is a late sentence of the first meeting.
  send("二つ目の文です", "ja");
  ASSERT_TRUE(backend->wait_for(2));
  EXPECT_EQ(backend->at(1)->request->listen_session, "SA");
}

// The meeting is deleted, or the whole history wiped, while its sentences wait for a translation slot
// or are still queued: none of them goes to an AI back end afterwards, and the worker goes on with the
// sentences that are kept.
TEST_F(TranslationWorkerTest, SentencesOfADeletedMeetingAreNotSent) {
  struct Case {
    const char* name;
    std::function<bool()> drop;
  };
  const std::vector<Case> cases = {
      {"meeting deleted", [&] { return history->delete_meeting(meeting_id, history::MessageLang::vi).has_value(); }},
      {"history wiped", [&] { return history->wipe(history::MessageLang::vi).has_value(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The back end keeps the attempts of the case before, so each case counts from where that one
    // ended.
    const std::size_t base = backend->count();
    for (int i = 0; i < 5; ++i) send("議題" + std::to_string(i) + "について", "ja");
    ASSERT_TRUE(backend->wait_for(base + 3));  // the fourth waits for a slot, the fifth in the queue
    ASSERT_TRUE(history->end_meeting(meeting_id));
    ASSERT_TRUE(c.drop());
    // Frees all three slots. From here on the fourth and fifth sentences could go out, and only
    // the check against the history holds them back.
    for (std::size_t i = base; i < base + 3; ++i) backend->answer(i, {testing::done("x", "claude", "sonnet")});
    // A sentence of a meeting that is kept goes out next.
    meeting_id = *history->start_meeting("soniox");
    // The sentence is filed under the new meeting but goes through the same queue and worker,
    // which shows that the worker has not stopped at the dropped ones.
    send("次の会議です", "ja");
    ASSERT_TRUE(backend->wait_for(base + 4));
    EXPECT_EQ(backend->at(base + 3)->request->text, "次の会議です");
    backend->answer(base + 3, {testing::done("y", "claude", "sonnet")});
    // Three attempts before the drop and one after it: had a dropped sentence been sent in
    // between, the text or the count would differ.
    EXPECT_EQ(backend->count(), base + 4);
    ASSERT_TRUE(history->end_meeting(meeting_id));
  }
}

TEST_F(TranslationWorkerTest, FirstSentenceHasNoContext) {
  send("こんにちは皆さん", "ja");
  ASSERT_TRUE(backend->wait_for(1));
  EXPECT_TRUE(backend->at(0)->request->thread.empty());
}

// All four are queued at time 0. The fourth starts only when the first is answered after 2 s and
// is itself answered 1 s later, so its log says 3000 ms: the time is counted from queueing, not
// from the start of the attempt.
TEST_F(TranslationWorkerTest, AtMostThreeRunAndTheFourthCountsItsWait) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(send("文" + std::to_string(i) + "です", "ja"));
  ASSERT_TRUE(backend->wait_for(3));
  EXPECT_EQ(backend->count(), 3u);  // the fourth waits for a free slot
  clock->advance(2s);
  backend->answer(0, {testing::delta("Câu"), testing::done("Câu 0", "anthropic", "claude-haiku")});
  ASSERT_TRUE(backend->wait_for(4));
  EXPECT_EQ(backend->at(3)->request->text, "文3です");
  clock->advance(1s);
  backend->answer(3, {testing::done("Câu 3", "gemini", "gemini-3.5-flash-lite")});
  auto line = fmt::format("info tolvenmarch_lib::meeting: sentence {} (4 chars) translated by gemini:gemini-3.5-flash-lite in 3000 ms", ids[3]);
  EXPECT_TRUE(logs.contains(line)) << line;
  // Answers the two attempts still open so that their runs can end.
  for (std::size_t i : {1u, 2u}) backend->answer(i, {testing::done("x", "claude", "sonnet")});
}

// Of the three answers, `started` causes no event, the delta gives a translationDelta and the
// finished text a translation. The provider shown is vendor and model joined by a colon. The
// doubled braces in the patterns are fmt's way of writing one.
TEST_F(TranslationWorkerTest, AnswerIsShownAndFiledUnderTheAiName) {
  auto id = send("本日の議題は三つです", "ja");
  ASSERT_TRUE(backend->wait_for(1));
  backend->answer(0, {testing::started(), testing::delta("Hôm nay"), testing::done("Hôm nay có ba chủ đề", "anthropic", "claude-haiku-4-5")});
  auto events = meeting_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], Json::parse(fmt::format(R"({{"type":"translationDelta","id":{},"text":"Hôm nay"}})", id)));
  EXPECT_EQ(events[1], Json::parse(fmt::format(
                           R"({{"type":"translation","id":{},"text":"Hôm nay có ba chủ đề","provider":"anthropic:claude-haiku-4-5"}})", id)));
  EXPECT_EQ(filed(id), "Hôm nay có ba chủ đề");
}

TEST_F(TranslationWorkerTest, FailedPlanGivesOneErrorAndFilesNothing) {
  // Sources that find no value and answer no, so the plan is worked out from the settings alone.
  const ai::PlanSources sources{[](std::string_view) -> std::optional<std::string> { return std::nullopt; },
                                [] { return false; }};
  // The expected plan is built here, so the number of attempts is not written down as a figure and
  // follows the plan when it changes.
  const auto plan = sentence_plan(ai::provider_plan(*store, std::nullopt, sources));
  auto id = send("資料を共有します", "ja");
  // Every attempt fails.
  for (std::size_t i = 0; i < plan.size(); ++i) {
    // An attempt is asked for only after the one before it has failed, so they must be answered
    // one by one in this order.
    ASSERT_TRUE(backend->wait_for(i + 1));
    backend->answer(i, {testing::failure(AiErrorKind::rate_limited, "slow down")});
  }
  EXPECT_EQ(backend->count(), plan.size());
  // The run ends on its own strand after the last failure: its error comes a moment later.
  auto events = meeting_events();
  // Waits in real time, up to 10 s in steps of 10 ms, because the run ends on a real thread that
  // the virtual clock does not drive.
  for (int waited = 0; waited < 10'000 && events.empty(); waited += 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    events = meeting_events();
  }
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["type"], "translationError");
  EXPECT_EQ(events[0]["id"], id);
  EXPECT_EQ(filed(id), std::nullopt);
  // The log says 0 ms because this test never advances the clock, and the 8 chars are those of the
  // Japanese text.
  bool logged = false;
  for (const auto& l : logs.lines())
    logged = logged || (l.find(fmt::format("sentence {} (8 chars) not translated after 0 ms: RateLimited slow down", id)) != std::string::npos);
  EXPECT_TRUE(logged);
}

// Every Gemini route is turned into the fast model first and repeats are dropped afterwards. That
// order matters: in the first case the pro and flash-lite routes become equal only through the
// change, and one of them remains. Routes of other vendors keep their model, and of equal routes
// the first place counts.
TEST(SentencePlan, GeminiAsksTheFastModelAndRepeatsAreDropped) {
  using testing::api_route;
  const Route claude{Route::ClaudeCli{"sonnet"}};
  struct Case {
    const char* name;
    std::vector<Route> plan;
    std::vector<Route> expected;
  };
  const std::vector<Case> cases = {
      {"gemini chosen and quick", {api_route(ApiKind::gemini, "gemini-3.5-pro", "K"), api_route(ApiKind::gemini, "gemini-3.5-flash-lite", "K", true), claude},
       {api_route(ApiKind::gemini, "gemini-3.5-flash-lite", "K"), claude}},
      {"gemini fallback without a key", {claude, api_route(ApiKind::gemini, "gemini-3.5-flash", std::nullopt, true)},
       {claude, api_route(ApiKind::gemini, "gemini-3.5-flash-lite", std::nullopt)}},
      {"other vendors keep their models and expand", {api_route(ApiKind::openai, "gpt-5.6", "K", true), api_route(ApiKind::openai, "gpt-5.6", "K", true)},
       {api_route(ApiKind::openai, "gpt-5.6", "K", true)}},
      {"order kept", {claude, api_route(ApiKind::anthropic, "haiku", "K"), claude}, {claude, api_route(ApiKind::anthropic, "haiku", "K")}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    auto got = sentence_plan(c.plan);
    // Must hold before the loop, which uses the indexes of `got` on the expected list too.
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(provider::describe(got[i]), provider::describe(c.expected[i])) << c.name;
  }
}

}  // namespace
}  // namespace tolvenmarch::meeting
