/*
 * Listener messages, given as JSON lines, are run through on_heard, and the tests check what comes
 * out: the meeting status, the `meeting` events in the main window, rows in a temporary history,
 * queued sentence jobs and log lines. The fixture's hear() parses a line and hands it on with the
 * current meeting_id and a job sender. Time is virtual, so a wait ends only when a test advances
 * the clock, and events are read after the loop has been pumped. The later tests need no
 * application: they call wants_translation, to_ms, apply and PendingTranslations directly, mostly
 * from tables.
 */
#include "meeting/on_heard.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "history/history.h"
#include "meeting/pending_translations.h"
#include "meeting/status_rules.h"
#include "settings/settings_store.h"
#include "shell/sim_shell.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace tolvenmarch::meeting {
namespace {

using namespace std::chrono_literals;
using shell::Json;

// Members are built in declaration order and destroyed in reverse. So `clock` must stand before
// `sim`, whose options use it, and `dir` stands first so that the folder outlives the history and
// the settings kept in it.
class OnHeardTest : public ::testing::Test {
 protected:
  OnHeardTest() {
    auto opened = history::History::open(dir.path() / "history.db");
    EXPECT_TRUE(opened);
    history = std::shared_ptr<history::History>(std::move(*opened));
    // on_heard is passed neither the history nor the settings, so both have to be registered as
    // managed state of the application before the first line is heard.
    sim.app().states().manage(history);
    store = std::shared_ptr<settings::SettingsStore>(settings::SettingsStore::load(dir.path() / "settings.json", {}));
    // With Vietnamese as the user's language, long enough Japanese sentences are wanted in
    // translation; most tests below depend on that.
    EXPECT_TRUE(store->set_key("language", "vi"));
    sim.app().states().manage(store);
    meeting_id = *history->start_meeting("soniox");
    meetings->change_status(sim.app(), [&](MeetingsInner& inner) {
      inner.status.running = true;
      inner.status.meeting_id = meeting_id;
    });
    // The follow-up tasks are replaced by recorders. A test then sees in `started` which task was
    // asked for, in what order and with which arguments, while nothing really runs.
    tasks.provide_key = [this] { started.push_back("provide_key"); };
    tasks.stop_after_refusal = [this] { started.push_back("stop_after_refusal"); };
    tasks.report_listen_problem = [this](std::string session, std::uint16_t code, std::string message) {
      started.push_back("report " + session + " " + std::to_string(code) + " " + message);
    };
    // Events reach the window only when the loop runs. Pumping here brings in whatever the setup
    // caused, so that skip_events covers it and each test counts from zero.
    sim.loop().pump();
    skip_events = meeting_events().size();
  }

  // Reads `queue` and `meeting_id` at the moment of the call, so a test can move to another
  // meeting by assigning meeting_id between two lines.
  void hear(const std::string& line) { hear_into(line, queue.first); }
  void hear_into(const std::string& line, const JobSender& worker) {
    auto heard = Heard::deserialize(line);
    // ASSERT_TRUE leaves only this helper, not the calling test: a line that does not parse is
    // reported and the test goes on without it.
    ASSERT_TRUE(heard) << line << ": " << heard.error().text();
    on_heard(sim.app(), meetings, meeting_id, *heard, worker, tasks);
  }

  // The `meeting` events since the test's setup.
  std::vector<Json> meeting_events() {
    sim.loop().pump();
    std::vector<Json> out;
    for (const auto& m : sim.messages("main"))
      if (m.contains("event") && m["event"] == "meeting") out.push_back(m["payload"]);
    // The min keeps the erased range inside the vector if there are fewer messages than
    // skip_events. While the constructor runs, skip_events is still 0 and nothing is cut.
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(std::min(skip_events, out.size())));
    return out;
  }
  std::string event_types() {
    std::string out;
    for (const auto& e : meeting_events()) out += (out.empty() ? "" : " ") + e["type"].get<std::string>();
    return out;
  }
  // Every job queued so far (the test's own sender keeps the queue open, so a marker ends the read).
  std::vector<SentenceJob> all_jobs() { return all_jobs_of(queue); }
  // Sends a job with the id -1 and reads until it comes back, so an empty queue gives an empty
  // list instead of a receive that waits. Reading takes the jobs out: a second call returns just
  // what was queued since the first.
  std::vector<SentenceJob> all_jobs_of(std::pair<JobSender, JobReceiver>& of) {
    of.first.send(SentenceJob{"<marker>", "", -1});
    std::vector<SentenceJob> out;
    for (auto next = of.second.receive(); next && next->sentence_id != -1; next = of.second.receive()) {
      // The time of queueing depends on the clock, so it is checked for presence and then removed;
      // expected jobs can be written as text, language and id alone.
      EXPECT_TRUE(next->queued_at.has_value()) << next->text;
      out.push_back(*next);
      out.back().queued_at.reset();  // compared by what they carry
    }
    return out;
  }

  test::TempDir dir;
  std::shared_ptr<clock::VirtualClock> clock = std::make_shared<clock::VirtualClock>();
  shell::testing::SimShell sim{shell::AppOptions{.clock = clock}};
  std::shared_ptr<history::History> history;
  std::shared_ptr<settings::SettingsStore> store;
  std::shared_ptr<Meetings> meetings = std::make_shared<Meetings>();
  std::pair<JobSender, JobReceiver> queue = sentence_queue();
  HeardTasks tasks;
  std::vector<std::string> started;
  std::int64_t meeting_id = 0;
  std::size_t skip_events = 0;
  log::Capture logs;
};

// One meeting goes through the status lines in a row, and each check builds on the status the
// earlier lines left, so the order of the lines matters.
TEST_F(OnHeardTest, StatusMessagesChangeTheStatusAndLog) {
  hear(R"({"type":"waiting","retrySecs":5})");
  EXPECT_TRUE(meetings->status().waiting);
  hear(R"({"type":"retrying","message":"lost"})");
  EXPECT_TRUE(meetings->status().reconnecting);
  // No line sent so far sets a cloud problem, so one is put in by hand to give `ready` something
  // to clear.
  meetings->change_status(sim.app(), [](MeetingsInner& i) { i.status.cloud_problem = "offline"; });
  hear(R"({"type":"ready","loadMs":412})");
  auto s = meetings->status();
  EXPECT_TRUE(s.ready);
  EXPECT_FALSE(s.waiting);
  EXPECT_FALSE(s.reconnecting);
  EXPECT_FALSE(s.cloud_problem);
  EXPECT_TRUE(meetings->with_inner([](MeetingsInner& i) { return i.active_since.has_value(); })) << "clock started";
  hear(R"({"type":"needKey"})");
  EXPECT_FALSE(meetings->status().ready);
  EXPECT_EQ(started, std::vector<std::string>{"provide_key"});
  // The first source has a device and the second has none. The second must reset the field rather
  // than keep "Speakers" from the first.
  hear(R"({"type":"source","app":"Teams","mode":"device","device":"Speakers","pid":4312})");
  s = meetings->status();
  EXPECT_EQ(s.app, "Teams");
  EXPECT_EQ(s.device, "Speakers");
  hear(R"({"type":"source","app":"zoom","mode":"process"})");
  EXPECT_FALSE(meetings->status().device) << "none clears the device";
  hear(R"({"type":"muted","muted":true})");
  hear(R"({"type":"muted","muted":false})");
  hear(R"({"type":"paused"})");
  EXPECT_TRUE(meetings->status().paused);
  hear(R"({"type":"resumed"})");
  EXPECT_FALSE(meetings->status().paused);
  hear(R"({"type":"error","message":"capture failed","code":7})");
  EXPECT_EQ(meetings->status().error, "capture failed");
  EXPECT_EQ(meetings->status().error_code, 7);
  hear(R"({"type":"error","message":"again"})");
  EXPECT_FALSE(meetings->status().error_code) << "none clears the code";
  hear(R"({"type":"stopped"})");
  // These lines give nothing but state events: none of them produces a partial, a sentence or a
  // translation.
  EXPECT_EQ(event_types(), "state state state state state state state state state state state state state");
  auto meetings_list = history->meetings();
  ASSERT_TRUE(meetings_list);
  // The app's name is also filed with the meeting, and the last source wins: "zoom" has replaced
  // "Teams".
  EXPECT_EQ(meetings_list->front().app, "zoom");
  // Values from the messages show up in the text: loadMs 412 becomes "connected in 412 ms", and
  // the device follows the mode in brackets only when there is one.
  for (const char* line : {"info tolvenmarch_lib::meeting: waiting for sound, trying again in 5 s",
                           "warning tolvenmarch_lib::meeting: listener: lost",
                           "info tolvenmarch_lib::meeting: listening through Soniox, connected in 412 ms",
                           "info tolvenmarch_lib::meeting: listening to Teams (device, Speakers)",
                           "info tolvenmarch_lib::meeting: listening to zoom (process)",
                           "info tolvenmarch_lib::meeting: the output device is muted",
                           "info tolvenmarch_lib::meeting: the output device is playing again",
                           "warning tolvenmarch_lib::meeting: listener: capture failed"})
    EXPECT_TRUE(logs.contains(line)) << line;
}

// The first partial comes while nothing is silent and gives one event. After `silent`, the next
// partial gives two: first the state with silent false, then the text, so the window has left the
// silence before it shows words.
TEST_F(OnHeardTest, PartialClearsSilenceWithAStateEventFirst) {
  hear(R"({"type":"partial","text":"a"})");
  EXPECT_EQ(event_types(), "partial");
  hear(R"({"type":"silent","secs":30})");
  EXPECT_TRUE(logs.contains("info tolvenmarch_lib::meeting: the meeting app has been silent for 30 s"));
  hear(R"({"type":"partial","text":"b"})");
  auto events = meeting_events();
  // The four are the first partial, the state for `silent`, the state that ends the silence, and
  // the second partial.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[2]["type"], "state");
  EXPECT_EQ(events[2]["state"]["silent"], false);
  EXPECT_EQ(events[3], Json::parse(R"({"type":"partial","text":"b"})"));
}

// Code 401 on a retry means a refused key. With the user's own key it becomes an error and asks
// for stop_after_refusal; with a cloud session it becomes a cloud problem and is reported. In both
// cases `running` is still true afterwards, so the line itself does not end the meeting.
TEST_F(OnHeardTest, RefusedKeysDependOnWhoseKeyItIs) {
  hear(R"({"type":"retrying","message":"invalid key","code":401})");
  auto s = meetings->status();
  EXPECT_EQ(s.error, "invalid key");
  EXPECT_EQ(s.error_code, 401);
  EXPECT_TRUE(s.running);
  EXPECT_EQ(started, std::vector<std::string>{"stop_after_refusal"});

  started.clear();
  // The first half left an error in the status. It is replaced as a whole, so that the missing
  // error checked below can only come from the cloud path.
  meetings->change_status(sim.app(), [](MeetingsInner& i) {
    i.status = MeetingStatus{};
    i.status.running = true;
    i.status.cloud = true;
    i.session = "sess";
  });
  hear(R"({"type":"retrying","message":"expired","code":401})");
  s = meetings->status();
  EXPECT_EQ(s.cloud_problem, "unavailable");
  EXPECT_FALSE(s.error);
  EXPECT_TRUE(s.running);
  EXPECT_EQ(started, std::vector<std::string>{"report sess 401 expired"});
}

// "はい。" is too short to translate, so its job is queued at once with an empty language, which
// marks it as context for later sentences. The times 1.0 and 1.4 become 1000 and 1400 ms, and
// their difference is logged as 0.4 s.
TEST_F(OnHeardTest, FinalSentencesAreFiledEmittedAndQueued) {
  hear(R"({"type":"final","seq":3,"text":"はい。","lang":"ja","start":1.0,"end":1.4})");
  auto events = meeting_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["type"], "sentence");
  EXPECT_EQ(events[0]["startMs"], 1000);
  EXPECT_EQ(events[0]["endMs"], 1400);
  EXPECT_EQ(events[0]["translate"], false);
  std::int64_t id = events[0]["id"];
  EXPECT_EQ(all_jobs(), (std::vector<SentenceJob>{{"はい。", "", id}})) << "context only";
  auto sentences = history->meeting(meeting_id);
  ASSERT_TRUE(sentences && *sentences);
  ASSERT_EQ((*sentences)->size(), 1u);
  EXPECT_EQ((**sentences)[0].lang, "ja");
  EXPECT_TRUE(logs.contains("info tolvenmarch_lib::meeting: sentence " + std::to_string(id) +
                            " heard: 0.4 s of speech, 3 chars, ja"));
  // Neither a language nor a seq is given here. The event then carries null and the log a dash,
  // and the three chars of "x y" include the space.
  hear(R"({"type":"final","text":"x y","start":2,"end":3})");
  EXPECT_TRUE(meeting_events().back()["lang"].is_null());
  EXPECT_TRUE(logs.contains("info tolvenmarch_lib::meeting: sentence " + std::to_string(id + 1) +
                            " heard: 1.0 s of speech, 3 chars, -"));
  // Neither sentence is to be translated, so neither may leave an entry waiting for a translation.
  EXPECT_TRUE(meetings->pending().size() == 0);
}

// A sentence worth translating is first left to Soniox. The job appears only when 5900 + 100 ms
// have passed, and unlike a context job it carries the language.
TEST_F(OnHeardTest, WithoutASonioxTranslationTheAiGetsTheSentenceAfterSixSeconds) {
  hear(R"({"type":"final","seq":4,"text":"そうですね","lang":"ja","start":1,"end":2})");
  auto events = meeting_events();
  ASSERT_EQ(events.back()["translate"], true);
  std::int64_t id = events.back()["id"];
  EXPECT_TRUE(all_jobs().empty()) << "nothing at once";
  clock->advance(5900ms);
  EXPECT_TRUE(all_jobs().empty());
  clock->advance(100ms);
  EXPECT_EQ(all_jobs(), (std::vector<SentenceJob>{{"そうですね", "ja", id}}));
  EXPECT_TRUE(logs.contains("warning tolvenmarch_lib::meeting: no translation from Soniox for sentence " +
                            std::to_string(id) + ": the AI translates it"));
  // The fallback has already taken the entry, so this translation finds nothing under number 4 and
  // causes no event; otherwise the sentence would get two translations.
  hear(R"({"type":"translation","seq":4,"text":"late","done":true})");
  EXPECT_EQ(meeting_events().back()["type"], "sentence") << "a late translation is dropped";
}

// A stop and a new start within the six seconds: the first meeting's last sentence still reaches
// that meeting's worker, and the new meeting's sentence under the same number (its listener counts
// from the start again) keeps its own entry and gets its own translation.
TEST_F(OnHeardTest, AFallbackStaysWithItsOwnMeeting) {
  hear(R"({"type":"final","seq":4,"text":"そうですね","lang":"ja","start":1,"end":2})");
  std::int64_t first_id = meeting_events().back()["id"];
  clock->advance(3s);
  ASSERT_TRUE(history->end_meeting(meeting_id));
  meeting_id = *history->start_meeting("soniox");
  MeetingsInner fresh;
  fresh.status.running = true;
  fresh.status.meeting_id = meeting_id;
  // Replaces the state of the running meeting while the first sentence still waits. The pending
  // entries have to survive this, or that sentence would never reach a worker.
  meetings->install(std::move(fresh));
  auto second = sentence_queue();
  hear_into(R"({"type":"final","seq":4,"text":"ありがとうございます","lang":"ja","start":0.5,"end":1})", second.first);
  std::int64_t second_id = meeting_events().back()["id"];
  // Six seconds have now passed for the first sentence but three for the second, so exactly one
  // fallback is due. It uses the sender given when the sentence was heard, not the newest one.
  clock->advance(3s);
  EXPECT_EQ(all_jobs(), (std::vector<SentenceJob>{{"そうですね", "ja", first_id}})) << "the first meeting's worker";
  EXPECT_TRUE(all_jobs_of(second).empty());
  // Number 4 has been used by both meetings. The translation must be matched by meeting and number
  // together, and so reaches second_id.
  hear_into(R"({"type":"translation","seq":4,"text":"Cảm ơn","done":true})", second.first);
  EXPECT_EQ(meeting_events().back(), Json::parse(R"({"type":"translation","id":)" + std::to_string(second_id) +
                                                 R"(,"text":"Cảm ơn","provider":"soniox"})"));
  EXPECT_EQ((**history->meeting(meeting_id))[0].translation, "Cảm ơn");
  // Goes beyond the second sentence's own six seconds: its finished translation has removed the
  // entry, so no fallback follows.
  clock->advance(6s);
  EXPECT_TRUE(all_jobs_of(second).empty());
  EXPECT_EQ(meetings->pending().size(), 0u);
}

// One piece just before the limit is enough to call off the fallback for good, even if the
// finished text takes another ten seconds. Each piece holds the whole text so far, not an
// addition, and is passed on as it is.
TEST_F(OnHeardTest, ATranslationPieceAt5900MsStopsTheFallback) {
  hear(R"({"type":"final","seq":5,"text":"そうですね","lang":"ja","start":1,"end":2})");
  std::int64_t id = meeting_events().back()["id"];
  clock->advance(5900ms);
  hear(R"({"type":"translation","seq":5,"text":"Vâng","done":false})");
  hear(R"({"type":"translation","seq":5,"text":"Vâng, đúng","done":false})");
  clock->advance(10s);
  EXPECT_TRUE(all_jobs().empty());
  hear(R"({"type":"translation","seq":5,"text":"Vâng, đúng vậy","done":true})");
  auto events = meeting_events();
  // One sentence, two deltas and the finished translation.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[1], Json::parse(R"({"type":"translationDelta","id":)" + std::to_string(id) + R"(,"text":"Vâng"})"));
  EXPECT_EQ(events[2]["text"], "Vâng, đúng");
  EXPECT_EQ(events[3], Json::parse(R"({"type":"translation","id":)" + std::to_string(id) +
                                   R"(,"text":"Vâng, đúng vậy","provider":"soniox"})"));
  auto sentences = history->meeting(meeting_id);
  EXPECT_EQ((**sentences)[0].translation, "Vâng, đúng vậy");
  // The delay is logged for the first piece only: 5900 ms, counted from when the sentence was
  // heard. The second piece and the finished text add no such line.
  std::size_t first_piece_logs = 0;
  for (const auto& line : logs.lines())
    if (line.find("translated by soniox from 5900 ms after it was heard") != std::string::npos) ++first_piece_logs;
  EXPECT_EQ(first_piece_logs, 1u);
  EXPECT_TRUE(meetings->pending().size() == 0);
}

// A finished translation of nothing but spaces counts as none. The job is queued immediately,
// without waiting out the six seconds, and the entry is removed so that the timer does not queue
// it again.
TEST_F(OnHeardTest, AnEmptyFinishedTranslationGoesToTheAi) {
  hear(R"({"type":"final","seq":6,"text":"そうですね","lang":"ja","start":1,"end":2})");
  std::int64_t id = meeting_events().back()["id"];
  hear(R"({"type":"translation","seq":6,"text":"  ","done":true})");
  EXPECT_EQ(event_types(), "sentence") << "no translation event";
  EXPECT_EQ(all_jobs(), (std::vector<SentenceJob>{{"そうですね", "ja", id}}));
  EXPECT_FALSE((**history->meeting(meeting_id))[0].translation) << "nothing filed";
  EXPECT_TRUE(meetings->pending().size() == 0);
  clock->advance(6s);
  EXPECT_TRUE(all_jobs().empty()) << "the fallback finds nothing";
}

// A sentence too short to translate never gets a pending entry, so a translation under its number
// is ignored.
TEST_F(OnHeardTest, TranslationsForSentencesNotTranslatedAreDropped) {
  hear(R"({"type":"final","seq":7,"text":"はい。","lang":"ja","start":1,"end":2})");
  hear(R"({"type":"translation","seq":7,"text":"Vâng","done":true})");
  EXPECT_EQ(event_types(), "sentence");
}

// Without a row in the history there is no sentence id, and events, jobs and pending entries all
// need one. A warning is then the only trace.
TEST_F(OnHeardTest, AFailedFilingDropsTheSentence) {
  meeting_id = 999;  // no such meeting: the sentence cannot be filed
  hear(R"({"type":"final","seq":1,"text":"そうですね","lang":"ja","start":1,"end":2})");
  EXPECT_EQ(event_types(), "");
  EXPECT_TRUE(all_jobs().empty());
  bool logged = false;
  // rfind with position 0 tests for a prefix; the reason that follows the colon is left open.
  for (const auto& line : logs.lines()) logged = logged || line.rfind("warning tolvenmarch_lib::meeting: could not file a sentence: ", 0) == 0;
  EXPECT_TRUE(logged);
}

TEST(WantsTranslation, DecidesByLanguageAndLength) {
  using records::Lang;
  struct Case {
    std::optional<std::string> lang;
    std::string text;
    Lang user;
    bool want;
  };
  // Rows come in pairs that differ in one thing. "はい。" is too short while "ｱｲｳ", also three
  // characters, is enough, so the full stop does not count. In Vietnamese, spaces matter: "Xin
  // chào" passes but "Xin-chào" does not. A sentence in the user's own language, in no known
  // language or in English is never wanted here.
  for (const Case& c : {
           Case{"ja", "はい。", Lang::vi, false},
           Case{"ja", "そうですね", Lang::vi, true},
           Case{"ja", "そうですね", Lang::ja, false},
           Case{"vi", "Xin chào", Lang::ja, true},
           Case{"vi", "Vâng.", Lang::ja, false},
           Case{"vi", "Xin chào", Lang::vi, false},
           Case{std::nullopt, "そうですね", Lang::vi, false},
           Case{"en", "hello there you", Lang::vi, false},
           Case{"ja", "OK", Lang::vi, false},
           Case{"ja", "はい OK", Lang::vi, true},
           Case{"vi", "Dạ.", Lang::ja, false},
           Case{"vi", "a - b", Lang::ja, true},
           Case{"vi", "Xin-chào", Lang::ja, false},
           Case{"ja", "ｱｲｳ", Lang::vi, true},
       }) {
    EXPECT_EQ(wants_translation(c.lang, c.text, c.user), c.want) << c.text;
  }
}

// Seconds become whole milliseconds, cut towards zero: 1.0009 gives 1000 and -1.0009 gives -1000,
// not -1001. Converting a double outside the range of int64, or NaN, is undefined in C++, so those
// inputs need their own results: the nearest limit, and 0.
TEST(ToMs, TruncatesSaturatesAndZeroesNaN) {
  EXPECT_EQ(to_ms(1.4), 1400);
  EXPECT_EQ(to_ms(1.0009), 1000);
  EXPECT_EQ(to_ms(-1.0009), -1000);
  EXPECT_EQ(to_ms(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(to_ms(-1e300), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(to_ms(std::nan("")), 0);
}

// How each listener line changes the meeting status, as a table: the status before, the line, the
// status after (or none when the line leaves the status alone).
using Change = std::function<void(MeetingStatus&)>;

// Works on a copy, so the status passed in stays usable for comparison. An empty change returns it
// as it was, which lets table rows use nullptr.
MeetingStatus with(MeetingStatus s, const Change& change) {
  if (change) change(s);
  return s;
}

// A running meeting that is connected, with a cloud problem shown.
MeetingStatus connected() {
  MeetingStatus s;
  s.running = true;
  s.meeting_id = 3;
  s.ready = true;
  // Set from the start so that the rows also show who leaves it alone: of the lines below, `ready`
  // clears it and a refused cloud key overwrites it.
  s.cloud_problem = "offline";
  return s;
}

// `after` has two kinds of nothing. std::nullopt expects apply to return no status at all;
// Change(nullptr) expects a status equal to the one before, as when `paused` comes twice.
struct StatusCase {
  const char* name;
  Change before;  // from connected()
  const char* line;
  std::optional<Change> after;  // from the status before; none: the status is left alone
};

TEST(MeetingStatusRules, EachLineChangesItsOwnFields) {
  const StatusCase cases[] = {
      {"ready clears waiting, reconnecting and the cloud problem",
       [](MeetingStatus& s) { s.ready = false, s.waiting = true, s.reconnecting = true; },
       R"({"type":"ready","loadMs":5})",
       [](MeetingStatus& s) { s.ready = true, s.waiting = false, s.reconnecting = false, s.cloud_problem.reset(); }},
      {"needKey leaves reconnecting and needsKey as they are", [](MeetingStatus& s) { s.reconnecting = true; },
       R"({"type":"needKey"})", [](MeetingStatus& s) { s.ready = false, s.waiting = false; }},
      {"waiting", nullptr, R"({"type":"waiting"})", [](MeetingStatus& s) { s.ready = false, s.waiting = true; }},
      {"retrying without a code: reconnecting, still ready", nullptr, R"({"type":"retrying","message":"lost"})",
       [](MeetingStatus& s) { s.reconnecting = true; }},
      {"a refused own key is an error", nullptr, R"({"type":"retrying","message":"bad key","code":401})",
       [](MeetingStatus& s) { s.error = "bad key", s.error_code = 401; }},
      {"a refused cloud key is the cloud's problem", [](MeetingStatus& s) { s.cloud = true; },
       R"({"type":"retrying","message":"bad key","code":401})", [](MeetingStatus& s) { s.cloud_problem = "unavailable"; }},
      {"source names the app and ends a silence",
       [](MeetingStatus& s) { s.silent = true, s.device = "Old"; },
       R"({"type":"source","app":"zoom","mode":"process","pid":1})",
       [](MeetingStatus& s) { s.app = "zoom", s.mode = "process", s.device.reset(), s.silent = false; }},
      {"a partial ends a silence", [](MeetingStatus& s) { s.silent = true; }, R"({"type":"partial","text":"a"})",
       [](MeetingStatus& s) { s.silent = false; }},
      {"a partial while not silent leaves the status alone", nullptr, R"({"type":"partial","text":"a"})", std::nullopt},
      {"silent", nullptr, R"({"type":"silent","secs":30})", [](MeetingStatus& s) { s.silent = true; }},
      {"muted", nullptr, R"({"type":"muted","muted":true})", [](MeetingStatus& s) { s.muted = true; }},
      {"playing again", [](MeetingStatus& s) { s.muted = true; }, R"({"type":"muted","muted":false})",
       [](MeetingStatus& s) { s.muted = false; }},
      {"paused", nullptr, R"({"type":"paused"})", [](MeetingStatus& s) { s.paused = true; }},
      {"paused again still gives a status", [](MeetingStatus& s) { s.paused = true; }, R"({"type":"paused"})",
       Change(nullptr)},
      {"resumed", [](MeetingStatus& s) { s.paused = true; }, R"({"type":"resumed"})",
       [](MeetingStatus& s) { s.paused = false; }},
      {"an error with a code", nullptr, R"({"type":"error","message":"capture failed","code":7})",
       [](MeetingStatus& s) { s.error = "capture failed", s.error_code = 7; }},
      {"an error without one clears the code", [](MeetingStatus& s) { s.error_code = 7; },
       R"({"type":"error","message":"again"})", [](MeetingStatus& s) { s.error = "again", s.error_code.reset(); }},
      {"a final sentence", nullptr, R"({"type":"final","seq":1,"text":"a","start":0,"end":1})", std::nullopt},
      {"a translation", nullptr, R"({"type":"translation","seq":1,"text":"a","done":true})", std::nullopt},
      {"stopped", nullptr, R"({"type":"stopped"})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto heard = Heard::deserialize(c.line);
    ASSERT_TRUE(heard) << c.name << ": " << heard.error().text();
    const MeetingStatus before = with(connected(), c.before);
    // apply returns a new status or none and leaves `before` untouched, so the expected status can
    // be built from the same value.
    auto after = apply(before, *heard);
    if (!c.after) {
      EXPECT_FALSE(after) << c.name;
      continue;
    }
    ASSERT_TRUE(after) << c.name;
    // The whole serialized status is compared, not just the fields a row names, so a line that
    // also changes another serialized field fails its row.
    EXPECT_EQ(after->serialize(), with(before, *c.after).serialize()) << c.name;
  }
}

// The sentences waiting for the speech service's translation: what each piece calls for, and the
// six-second wait that hands an untranslated sentence to the AI.
using Kind = TranslationPiece::Kind;

// Only the id differs between entries, since it is what the tests recognise a sentence by.
PendingTranslation sentence(std::int64_t id) { return PendingTranslation{clock::Instant{}, id, false, "câu", "vi"}; }

// Stands in the place of on_heard: it registers sentences and collects the ids that the wait hands
// over. The callback holds `this`, so an object must stay where it is while waits are open.
struct Waits {
  clock::VirtualClock clock;
  PendingTranslations pending;
  std::vector<std::int64_t> to_ai;

  void await(std::int64_t meeting, std::uint64_t seq, std::int64_t id) {
    pending.await(clock, meeting, seq, sentence(id), [this](const PendingTranslation& e) { to_ai.push_back(e.sentence_id); });
  }
};

// Each case registers sentence 40 under meeting 7, number 1, sends its pieces and then lets the
// full wait pass. Pieces under way keep the entry; a finished one, even an empty one, removes it,
// so whatever follows finds nothing.
TEST(PendingTranslations, EachPieceCallsForItsStep) {
  struct Piece {
    std::uint64_t seq;
    const char* text;
    bool done;
    // Also none once a finished piece has removed the entry, as for "again" and "late" below.
    std::optional<Kind> kind;  // none: nothing waits under that number
    bool seen_before = false;
  };
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
    // Covers only what the wait itself hands over. An empty finished translation is given to the
    // caller as Kind::to_ai instead, so the list stays empty and the sentence is not sent twice.
    bool to_ai_after_the_wait = false;
  };
  const Case cases[] = {
      {"pieces under way, then the finished one",
       {{1, "Xin", false, Kind::so_far, false}, {1, "Xin chào", false, Kind::so_far, true},
        {1, "Xin chào.", true, Kind::finished, true}, {1, "again", true, std::nullopt}}},
      {"a finished translation at once", {{1, "Chào.", true, Kind::finished, false}}},
      {"an empty finished translation is none", {{1, " \n", true, Kind::to_ai, false}, {1, "late", false, std::nullopt}}},
      {"after pieces, an empty end still goes to the AI", {{1, "X", false, Kind::so_far}, {1, "", true, Kind::to_ai, true}}},
      {"another sentence number", {{2, "x", true, std::nullopt}}, true},
  };
  for (const auto& c : cases) {
    Waits f;
    f.await(7, 1, 40);
    for (const auto& p : c.pieces) {
      auto piece = f.pending.piece(7, p.seq, p.text, p.done);
      ASSERT_EQ(piece.has_value(), p.kind.has_value()) << c.name << ": " << p.text;
      if (!piece) continue;
      EXPECT_EQ(piece->kind, *p.kind) << c.name << ": " << p.text;
      // `seen` tells whether a piece came before this one: false for the first, true from the
      // second on. That is how a caller can recognise the first piece.
      EXPECT_EQ(piece->entry.seen, p.seen_before) << c.name << ": " << p.text;
      EXPECT_EQ(piece->entry.sentence_id, 40) << c.name;
    }
    // In the last case the piece was for number 2, so number 1 is still untouched and its id 40
    // comes out here.
    f.clock.advance(kSonioxTranslationWait);
    EXPECT_EQ(f.to_ai, c.to_ai_after_the_wait ? std::vector<std::int64_t>{40} : std::vector<std::int64_t>{}) << c.name;
  }
}

// 5900 + 99 ms is one short of the limit and nothing happens; at 6000 ms the ids 40 and 50 come
// out together. Sentence 41 got its first piece at 5900 ms and is passed over.
TEST(PendingTranslations, TheWaitHandsAnUntranslatedSentenceToTheAiAfterSixSeconds) {
  Waits f;
  f.await(7, 1, 40);
  f.await(7, 2, 41);
  f.await(8, 1, 50);  // the next meeting counts from 1 again
  f.clock.advance(5900ms);
  ASSERT_TRUE(f.pending.piece(7, 2, "Xin", false));
  f.clock.advance(99ms);
  EXPECT_TRUE(f.to_ai.empty());
  f.clock.advance(1ms);
  EXPECT_EQ(f.to_ai, (std::vector<std::int64_t>{40, 50}));
  EXPECT_EQ(f.pending.size(), 1u) << "the begun one waits for its end";
}

TEST(PendingTranslations, AnEndedMeetingForgetsWhatBeganAndKeepsItsWaits) {
  Waits f;
  f.await(7, 1, 40);
  f.await(7, 2, 41);
  f.await(8, 1, 50);
  ASSERT_TRUE(f.pending.piece(7, 1, "Xin", false));
  ASSERT_TRUE(f.pending.piece(8, 1, "Xin", false));
  // Sentence 40 has begun and belongs to meeting 7, so it goes. Sentence 41 has not begun and
  // keeps its wait, and 50 has begun but belongs to meeting 8, which leaves two.
  f.pending.forget_begun(7);
  EXPECT_EQ(f.pending.size(), 2u);
  EXPECT_FALSE(f.pending.piece(7, 1, "Xin chào.", true));
  f.clock.advance(kSonioxTranslationWait);
  // Sentence 50 is still held but already begun, so the wait yields 41 alone.
  EXPECT_EQ(f.to_ai, (std::vector<std::int64_t>{41}));
}

}  // namespace
}  // namespace tolvenmarch::meeting
