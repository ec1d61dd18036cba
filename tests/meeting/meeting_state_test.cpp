/*
 * Drives the meeting's status record directly, with no listener process. Tests change it through
 * change_status or one of its named setters, then look at the result from two sides: the status it
 * returns, and the `meeting` events that reach the main page once the loop is pumped. The record
 * and the app share a virtual clock, so listened time grows only when a test advances it. The rest
 * pins the exact JSON text the page receives and the way from a cloud error through a key error to
 * the flags in the status.
 */
#include "meeting/meeting_state.h"

#include <gtest/gtest.h>

#include "shell/sim_shell.h"

namespace tolvenmarch::meeting {
namespace {

using namespace std::chrono_literals;
using shell::Json;

class MeetingStateTest : public ::testing::Test {
 protected:
  // Declared before the shell because the shell's initialiser takes it; swapping the two would
  // hand over an empty pointer.
  std::shared_ptr<clock::VirtualClock> clock = std::make_shared<clock::VirtualClock>();
  shell::testing::SimShell sim{shell::AppOptions{.clock = clock}};
  Meetings meetings;

  // The `meeting` events the main page got so far, as payloads.
  std::vector<Json> meeting_events() {
    sim.loop().pump();
    std::vector<Json> out;
    for (const auto& m : sim.messages("main"))
      if (m.contains("event") && m["event"] == "meeting") out.push_back(m["payload"]);
    return out;
  }

  // Changes the status the way production code does, through change_status, so each call also
  // sends an event and updates the listened time.
  void set(std::function<void(MeetingStatus&)> change) {
    meetings.change_status(sim.app(), [&](MeetingsInner& inner) { change(inner.status); });
  }
};

TEST_F(MeetingStateTest, FreshStatusWritesEveryMemberInOrderWithNulls) {
  // Compared as text because the order of the members is part of what is checked. Unset values are
  // written as null and not left out, so the page can count on every member.
  EXPECT_EQ(MeetingStatus{}.serialize(),
            R"({"running":false,"meetingId":null,"ready":false,"waiting":false,"reconnecting":false,"paused":false,)"
            R"("app":null,"mode":null,"device":null,"silent":false,"muted":false,"error":null,"errorCode":null,)"
            R"("needsKey":false,"cloud":false,"minutesUsedUp":false,"monthUsedUp":false,"cloudProblem":null})");
  MeetingStatus s;
  s.meeting_id = 7;
  s.error_code = 401;
  s.app = "Teams.exe";
  Json value = Json::parse(s.to_value().dump());
  EXPECT_EQ(value.size(), 18u);
  EXPECT_EQ(value["meetingId"], 7);
  EXPECT_EQ(value["errorCode"], 401);
  EXPECT_EQ(value["app"], "Teams.exe");
}

TEST_F(MeetingStateTest, EventsCarryTheirTypeFirstAndMembersInOrder) {
  EXPECT_EQ(serialize(PartialEvent{"xin"}), R"({"type":"partial","text":"xin"})");
  EXPECT_EQ(serialize(SentenceEvent{12, "ja", "はい", 12480, 15200, true}),
            R"({"type":"sentence","id":12,"lang":"ja","text":"はい","startMs":12480,"endMs":15200,"translate":true})");
  // No language gives "lang":null, again not a missing member.
  EXPECT_EQ(serialize(SentenceEvent{3, std::nullopt, "x", 0, 1, false}),
            R"({"type":"sentence","id":3,"lang":null,"text":"x","startMs":0,"endMs":1,"translate":false})");
  EXPECT_EQ(serialize(TranslationDeltaEvent{12, "Vâng"}), R"({"type":"translationDelta","id":12,"text":"Vâng"})");
  EXPECT_EQ(serialize(TranslationEvent{12, "Vâng", "soniox"}),
            R"({"type":"translation","id":12,"text":"Vâng","provider":"soniox"})");
  EXPECT_EQ(serialize(TranslationErrorEvent{12, "no route"}), R"({"type":"translationError","id":12,"message":"no route"})");
  // Only the beginning is compared, as the full status text is pinned by the test above.
  EXPECT_EQ(serialize(StateEvent{}).rfind(R"({"type":"state","state":{"running":false,"meetingId":null,)", 0), 0u);
}

// Three changes through three different ways in give exactly three events, each with the whole
// status and not just the changed member. Using up the month, the `true` here, sets both flags.
TEST_F(MeetingStateTest, EveryStatusChangeEmitsOneCompleteStateEvent) {
  set([](MeetingStatus& s) { s.running = true; });
  meetings.set_own_key(sim.app());
  meetings.set_minutes_used_up(sim.app(), true);
  auto events = meeting_events();
  ASSERT_EQ(events.size(), 3u);
  for (const auto& e : events) {
    EXPECT_EQ(e["type"], "state");
    EXPECT_EQ(e["state"].size(), 18u);
  }
  EXPECT_EQ(events[2]["state"]["minutesUsedUp"], true);
  EXPECT_EQ(events[2]["state"]["monthUsedUp"], true);
  EXPECT_TRUE(events[2]["state"]["meetingId"].is_null());
}

// Two stretches of 10.6 s make 21.2 s, so 21; rounding each one down would give 20. The 5 s of
// pause count for nothing.
TEST_F(MeetingStateTest, ActiveTimeCountsReadyStretchesAndCarriesTheFraction) {
  set([](MeetingStatus& s) {
    s.running = true;
    s.ready = true;
  });
  clock->advance(10600ms);
  set([](MeetingStatus& s) { s.paused = true; });
  clock->advance(5s);
  set([](MeetingStatus& s) { s.paused = false; });
  clock->advance(10600ms);
  EXPECT_EQ(meetings.finish(sim.app()).second, 21u);

  // The same meeting with a heartbeat that took 10 s in between: 11 are left, the fraction carried.
  Meetings other;
  // `set` works on the fixture's own record, so the second one needs its own helper.
  auto change = [&](auto fn) { other.change_status(sim.app(), [&](MeetingsInner& inner) { fn(inner.status); }); };
  change([](MeetingStatus& s) {
    s.running = true;
    s.ready = true;
  });
  clock->advance(10600ms);
  change([](MeetingStatus& s) { s.paused = true; });
  EXPECT_EQ(other.with_inner([&](MeetingsInner& inner) { return inner.take_listened_seconds(clock->monotonic()); }), 10u);
  clock->advance(5s);
  change([](MeetingStatus& s) { s.paused = false; });
  clock->advance(10600ms);
  // The heartbeat took 10 of the first 10.6 s. The 0.6 s left over and the second stretch make
  // 11.2 s, so 11, and both parts add up to the same 21 as above.
  EXPECT_EQ(other.finish(sim.app()).second, 11u);
}

// Running is not enough to be counted: 30 s without ready give 0. Once ready, a reconnect does not
// stop the count, so 3 s and 4 s give 7.
TEST_F(MeetingStateTest, ReconnectingKeepsTheClockRunningAndNeverReadyGivesNothing) {
  set([](MeetingStatus& s) { s.running = true; });
  clock->advance(30s);
  set([](MeetingStatus& s) { s.reconnecting = true; });
  EXPECT_EQ(meetings.finish(sim.app()).second, 0u) << "never ready";

  Meetings other;
  other.change_status(sim.app(), [](MeetingsInner& inner) {
    inner.status.running = true;
    inner.status.ready = true;
  });
  clock->advance(3s);
  other.change_status(sim.app(), [](MeetingsInner& inner) { inner.status.reconnecting = true; });
  clock->advance(4s);
  EXPECT_EQ(other.finish(sim.app()).second, 7u);
}

TEST_F(MeetingStateTest, FinishKeepsTheMeetingAndTakesTheSession) {
  set([](MeetingStatus& s) {
    s.running = true;
    s.ready = true;
    s.meeting_id = 9;
    s.app = "zoom";
    s.mode = "process";
    s.error = "boom";
    s.paused = true;
  });
  // The session is not part of the status, so it has to be set on the inner record.
  meetings.with_inner([](MeetingsInner& inner) { inner.session = "s-1"; });
  auto [session, seconds] = meetings.finish(sim.app());
  EXPECT_EQ(session, "s-1");
  // Paused from the same moment it became ready, with the clock never moved.
  EXPECT_EQ(seconds, 0u);
  auto s = meetings.status();
  EXPECT_FALSE(s.running);
  EXPECT_FALSE(s.ready);
  EXPECT_EQ(s.meeting_id, 9);
  EXPECT_EQ(s.app, "zoom");
  EXPECT_EQ(s.mode, "process");
  EXPECT_EQ(s.error, "boom");
  // finish clears running and ready but leaves what the page still shows about the ended meeting,
  // the pause included.
  EXPECT_TRUE(s.paused);
  EXPECT_FALSE(meetings.finish(sim.app()).first) << "the session was taken";
}

// The key request is recognised by its exact text, upper and lower case included: "No Soniox key"
// is an ordinary error. Changing that message where it is produced means changing it in fail_start
// too.
TEST_F(MeetingStateTest, FailStartTellsTheKeyRequestFromOtherErrors) {
  struct Case {
    std::string message;
    bool needs_key;
    std::optional<std::string> error;
  };
  for (const Case& c : {Case{"no Soniox key", true, std::nullopt}, Case{"No Soniox key", false, "No Soniox key"},
                        Case{"meeting subtitles are off", false, "meeting subtitles are off"}}) {
    set([](MeetingStatus& s) {
      s.running = true;
      s.meeting_id = 4;
      s.cloud = true;
      s.muted = true;
    });
    meetings.fail_start(sim.app(), c.message);
    // Starts from a fresh status, which shows that a failed start wipes the earlier meeting's id
    // and flags and keeps only the reason.
    MeetingStatus expected;
    expected.needs_key = c.needs_key;
    expected.error = c.error;
    EXPECT_EQ(meetings.status(), expected) << c.message;
  }
}

TEST_F(MeetingStateTest, CloudErrorsBecomeListenKeyErrors) {
  using E = ListenKeyError;
  struct Case {
    std::uint16_t status;
    std::optional<std::string> kind;
    std::string debug;
  };
  // Status 0, no answer at all, means offline, and 503 means unavailable. A 429 depends on its
  // kind: only the monthly and daily limits count as used up, with true for the month; another
  // kind or none is a plain failure.
  for (const Case& c : {
           Case{0, std::nullopt, R"(Unavailable { offline: true, message: "down" })"},
           Case{503, std::nullopt, R"(Unavailable { offline: false, message: "down" })"},
           Case{401, std::nullopt, "Missing"},
           Case{429, "monthly_limit", "UsedUp(true)"},
           Case{429, "daily_limit", "UsedUp(false)"},
           Case{429, "other", R"(Failed("down"))"},
           Case{429, std::nullopt, R"(Failed("down"))"},
           Case{500, std::nullopt, R"(Failed("down"))"},
       }) {
    EXPECT_EQ(E::from_cloud_error(cloud::CloudError{c.status, c.kind, "down"}).debug(), c.debug) << c.status;
  }
  // Pins the position of Unavailable among the variant's alternatives, so reordering them shows
  // here.
  EXPECT_EQ(E::from_cloud_error(cloud::CloudError{0, std::nullopt, "x"}).kind.index(), 2u);
}

TEST_F(MeetingStateTest, KeyProblemsSetTheirFlags) {
  using E = ListenKeyError;
  meetings.set_key_problem(sim.app(), E{E::Unavailable{false, "m"}});
  EXPECT_EQ(meetings.status().cloud_problem, "unavailable");
  meetings.set_key_problem(sim.app(), E{E::Unavailable{true, "m"}});
  EXPECT_EQ(meetings.status().cloud_problem, "offline");
  // A plain failure looks the same to the page as an unavailable service, and it replaces the
  // "offline" set just before.
  meetings.set_key_problem(sim.app(), E{E::Failed{"m"}});
  EXPECT_EQ(meetings.status().cloud_problem, "unavailable");

  // A new record, because the cloud problem left in the first one would spoil the comparison of
  // the whole status.
  Meetings other;
  other.set_key_problem(sim.app(), E{E::Missing{}});
  MeetingStatus expected;
  expected.needs_key = true;
  EXPECT_EQ(other.status(), expected) << "Missing sets needsKey only";
  other.set_key_problem(sim.app(), E{E::UsedUp{false}});
  EXPECT_TRUE(other.status().minutes_used_up);
  // false means the daily limit: the minutes are gone, the month is not.
  EXPECT_FALSE(other.status().month_used_up);
}

}  // namespace
}  // namespace tolvenmarch::meeting
