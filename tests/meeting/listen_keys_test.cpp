// The listening keys against a scripted cloud call on virtual time; the listener's input is a pipe
// the test reads.
#include "meeting/listen_keys.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <future>
#include <thread>
#include <map>

#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "meeting/key_check.h"
#include "meeting/listener.h"
#include "platform/sim/secrets.h"
#include "shell/sim_shell.h"
#include "util/log.h"

namespace tolvenmarch::meeting {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using cloud::CloudError;
using cloud::CloudResult;

struct Call {
  std::string path;
  std::string body;  // compact, as sent
};

// Holds a running meeting with id 7 whose cloud calls go to a scripted fake and whose listener
// writes into a pipe. A test queues answers, starts the key task or a heartbeat, then looks at the
// recorded calls, the lines in the pipe and the meeting's state.
class ListenKeysTest : public ::testing::Test {
 protected:
  // Without this, a write to a pipe whose read end is closed would end the whole test process by
  // signal instead of returning an error.
  static void SetUpTestSuite() { process::ignore_sigpipe(); }

  ListenKeysTest() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    read_fd = fds[0];
    MeetingsSetup setup;
    setup.secrets = secrets;
    setup.cloud = [this](std::string path, Json body, std::function<void(CloudResult)> done) {
      // A call with nothing queued succeeds with a null body. Beats and session ends rely on that,
      // so tests script them only when they should fail.
      CloudResult answer = Json();
      {
        // The lock covers the recording and the queue alone. The hook and `done` run after it is
        // released, because they can lead to another cloud call, which would lock the same mutex
        // again.
        std::lock_guard lock(mutex);
        calls.push_back({path, body.dump()});
        auto& queue = script[path];
        if (!queue.empty()) {
          answer = queue.front();
          queue.pop_front();
        }
      }
      if (during_call) during_call(path);
      done(answer);
      // Counted after `done` has returned, so a test that sees the number rise knows that the
      // effects of the answer are in place.
      if (path == "/v1/listen/start" || path == "/v1/listen/key") ++answered;
    };
    meetings = std::make_shared<Meetings>(std::move(setup));
    MeetingsInner fresh;
    fresh.status.running = true;
    fresh.status.meeting_id = 7;
    // The listener gets the write end of the pipe, and the test keeps the read end to see what was
    // sent.
    fresh.listener = std::make_shared<Listener>(process::InputPipe(fds[1], sim.app().runtime().tasks().get_executor()));
    meetings->install(std::move(fresh));
  }
  // A heartbeat still waiting on the clock keeps the meetings alive past the runtime: the listener's
  // pipe, which belongs to the runtime, goes first.
  ~ListenKeysTest() override {
    // Installing an empty state drops the listener and with it the write end, before the read end
    // is closed.
    meetings->install(MeetingsInner{});
    ::close(read_fd);
  }

  void answer(const std::string& path, CloudResult result) {
    // Answers are queued per path and used once, in the order given. The lock is needed because
    // the key task takes them on another thread.
    std::lock_guard lock(mutex);
    script[path].push_back(std::move(result));
  }
  std::vector<Call> calls_made() {
    std::lock_guard lock(mutex);
    return calls;
  }
  std::string call_list() {
    std::string out;
    for (const auto& c : calls_made()) out += (out.empty() ? "" : " ") + c.path + " " + c.body;
    return out;
  }

  // The next line the listener was sent; empty after 10 s without one.
  std::string next_line() {
    std::string line;
    char c = 0;
    while (true) {
      // One byte at a time, so that nothing past the line break is taken from the pipe and a
      // following line stays for the next call. The wait is in real time, not on the virtual
      // clock, and a closed pipe also gives an empty string.
      pollfd fd{read_fd, POLLIN, 0};
      if (::poll(&fd, 1, 10'000) <= 0 || ::read(read_fd, &c, 1) != 1) return "";
      if (c == '\n') return line;
      line += c;
    }
  }

  // Runs the key task and returns the line it sent the listener.
  std::string provide() {
    // The task answers on another thread, so the read below is also what waits for it.
    provide_key(sim.app(), meetings, 7);
    return next_line();
  }

  // Switches the flag that makes time count as listened; the tests turn it on and off around
  // `clock->advance` to produce exact amounts.
  void listening(bool on) {
    meetings->change_status(sim.app(), [&](MeetingsInner& inner) { inner.status.ready = on; });
  }
  std::optional<std::string> session() {
    return meetings->with_inner([](MeetingsInner& inner) { return inner.session; });
  }
  void store_session(std::string s) {
    meetings->with_inner([&](MeetingsInner& inner) { inner.session = std::move(s); });
  }
  bool send_pause() {
    // The callback holds a reference to this local promise, which is sound because the function
    // waits for the callback before it returns.
    std::promise<Result<void>> sent;
    meetings->pause([&](Result<void> r) { sent.set_value(r); });
    return sent.get_future().get().has_value();
  }
  std::size_t beats() {
    std::size_t n = 0;
    for (const auto& c : calls_made()) n += c.path == "/v1/listen/beat";
    return n;
  }
  std::string last_beat() {
    // Stays empty if no beat was made, so comparing it with a body also proves that there was one.
    std::string body;
    for (const auto& c : calls_made())
      if (c.path == "/v1/listen/beat") body = c.body;
    return body;
  }

  // Declared ahead of the shell, which takes it in its options: members are initialised in the
  // order they are declared.
  std::shared_ptr<clock::VirtualClock> clock = std::make_shared<clock::VirtualClock>();
  shell::testing::SimShell sim{shell::AppOptions{.clock = clock}};
  std::shared_ptr<platform::sim::Secrets> secrets = std::make_shared<platform::sim::Secrets>();
  std::shared_ptr<Meetings> meetings;
  int read_fd = -1;
  std::mutex mutex;
  std::vector<Call> calls;
  std::map<std::string, std::deque<CloudResult>> script;
  // Runs while a call is on its way, before its answer.
  std::function<void(const std::string&)> during_call;
  // How many key requests the key tasks have finished handling (the fake answers on the task's thread).
  std::atomic<int> answered{0};
  log::Capture logs;
};

// Builds the cloud's answer to a key request. Without a session the member is left out altogether,
// not set to null.
CloudResult key(std::string k, std::optional<std::string> s) {
  Json body{{"key", std::move(k)}, {"expiresAt", 1}};
  if (s) body["session"] = *s;
  return body;
}
// Builds a failed cloud answer. Status 0 is used for a call that got no HTTP answer, the offline
// case.
CloudResult failed(std::uint16_t status, std::optional<std::string> kind = std::nullopt, std::string message = "m") {
  return tl::unexpected(CloudError{status, std::move(kind), std::move(message)});
}

// Both a user's key and a cloud token are stored, so the result shows which one takes precedence.
TEST_F(ListenKeysTest, OwnKeyWinsWithoutACloudCall) {
  ASSERT_TRUE(secrets->write(kOwnKeySecret, "own"));
  ASSERT_TRUE(secrets->write(cloud::kTokenSecret, "token"));
  EXPECT_EQ(provide(), R"({"key":"own","type":"key"})");
  EXPECT_FALSE(meetings->status().cloud);
  EXPECT_TRUE(calls_made().empty());
}

// Without a session the task calls `start` with an empty body, keeps the session it is given and
// begins a beat every 30 s. The listened time starts at `listening(true)`, so the first beat
// reports 30.
TEST_F(ListenKeysTest, FirstKeyStartsASessionAndItsHeartbeat) {
  ASSERT_TRUE(secrets->write(cloud::kTokenSecret, "token"));
  answer("/v1/listen/start", key("c1", "S1"));
  EXPECT_EQ(provide(), R"({"key":"c1","type":"key"})");
  EXPECT_EQ(call_list(), "/v1/listen/start {}");
  EXPECT_EQ(session(), "S1");
  EXPECT_TRUE(meetings->status().cloud);
  listening(true);
  clock->advance(30s);
  EXPECT_EQ(last_beat(), R"({"seconds":30,"session":"S1"})");
  clock->advance(30s);
  EXPECT_EQ(beats(), 2u);
}

// Time line: the old heartbeat starts at 0 s and is due at 30 s, the new one starts at 10 s and is
// due at 40 s. Listening also begins at 10 s, so the beat at 40 s reports 30 seconds.
TEST_F(ListenKeysTest, UnknownSessionIsReplacedAndItsHeartbeatEnds) {
  ASSERT_TRUE(secrets->write(cloud::kTokenSecret, "token"));
  store_session("S0");
  listen_heartbeat(sim.app(), meetings, "S0", 7);
  clock->advance(10s);
  answer("/v1/listen/key", failed(404));
  answer("/v1/listen/start", key("c2", "S2"));
  EXPECT_EQ(provide(), R"({"key":"c2","type":"key"})");
  EXPECT_EQ(call_list(), R"(/v1/listen/key {"session":"S0"} /v1/listen/start {})");
  EXPECT_EQ(session(), "S2");
  listening(true);
  clock->advance(20s);  // the old heartbeat wakes, sees S2 and ends without a call
  EXPECT_EQ(beats(), 0u);
  clock->advance(10s);  // the new one's first beat carries every second listened
  EXPECT_EQ(last_beat(), R"({"seconds":30,"session":"S2"})");
  clock->advance(30s);
  EXPECT_EQ(beats(), 2u) << "one heartbeat only";
}

// The second request renews the key of S1 and gets the same session back. Had it started another
// heartbeat, two beats would be due after 30 s instead of one.
TEST_F(ListenKeysTest, SameSessionStartsNoSecondHeartbeat) {
  ASSERT_TRUE(secrets->write(cloud::kTokenSecret, "token"));
  answer("/v1/listen/start", key("c1", "S1"));
  answer("/v1/listen/key", key("c3", "S1"));
  EXPECT_EQ(provide(), R"({"key":"c1","type":"key"})");
  EXPECT_EQ(provide(), R"({"key":"c3","type":"key"})");
  EXPECT_EQ(call_list(), R"(/v1/listen/start {} /v1/listen/key {"session":"S1"})");
  listening(true);
  clock->advance(30s);
  EXPECT_EQ(beats(), 1u);
}

// With no session there is nothing to bill against, so the meeting does not count as a cloud one
// although the key came from there.
TEST_F(ListenKeysTest, AnswerWithoutSessionOnlyHandsOverTheKey) {
  ASSERT_TRUE(secrets->write(cloud::kTokenSecret, "token"));
  answer("/v1/listen/start", key("c4", std::nullopt));
  EXPECT_EQ(provide(), R"({"key":"c4","type":"key"})");
  EXPECT_FALSE(meetings->status().cloud);
  EXPECT_EQ(session(), std::nullopt);
  EXPECT_EQ(clock->pending_timers(), 0u) << "no heartbeat";
}

// The key task's failures: what the listener is sent, the status, and the log line.
TEST_F(ListenKeysTest, NoKeyOutcomes) {
  // Each case gives the conditions and the three visible results: the line for the listener, the
  // log text and a test on the status.
  struct Case {
    const char* name;
    bool token;
    bool running;
    CloudResult answer;
    std::string line;
    std::string log;
    std::function<bool(const MeetingStatus&)> status;
  };
  // A missing key or used-up minutes send `stop`, while trouble that may pass sends `noKey`. A 401
  // is treated like having no token. A 429 means used-up minutes only with a matching kind;
  // "slow_down" is an ordinary failure.
  const std::vector<Case> cases = {
      {"no token", false, true, Json(), R"({"type":"stop"})", "no key to listen with: Missing",
       [](const MeetingStatus& s) { return s.needs_key; }},
      {"401", true, true, failed(401), R"({"type":"stop"})", "no key to listen with: Missing",
       [](const MeetingStatus& s) { return s.needs_key; }},
      {"offline", true, true, failed(0, std::nullopt, "Could not reach Tolvenmarch: x"), R"({"type":"noKey"})",
       R"(no key to listen with: Unavailable { offline: true, message: "Could not reach Tolvenmarch: x" })",
       [](const MeetingStatus& s) { return s.cloud_problem == "offline"; }},
      {"503", true, true, failed(503, std::nullopt, "busy"), R"({"type":"noKey"})",
       R"(no key to listen with: Unavailable { offline: false, message: "busy" })",
       [](const MeetingStatus& s) { return s.cloud_problem == "unavailable"; }},
      {"month used up", true, true, failed(429, "monthly_limit"), R"({"type":"stop"})", "no key to listen with: UsedUp(true)",
       [](const MeetingStatus& s) { return s.minutes_used_up && s.month_used_up; }},
      {"429 of another kind", true, true, failed(429, "slow_down", "later"), R"({"type":"noKey"})",
       R"(no key to listen with: Failed("later"))", [](const MeetingStatus& s) { return s.cloud_problem == "unavailable"; }},
      {"empty key", true, true, key("", "S1"), R"({"type":"noKey"})",
       R"(no key to listen with: Failed("Tolvenmarch gave no key"))",
       [](const MeetingStatus& s) { return s.cloud_problem == "unavailable" && !s.cloud; }},
      {"key after the stop", true, false, key("late", "S9"), R"({"type":"noKey"})",
       R"(no key to listen with: Failed("the meeting has ended"))",
       [](const MeetingStatus& s) { return s.cloud_problem == "unavailable" && !s.cloud; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.token ? secrets->write(cloud::kTokenSecret, "token") : secrets->remove(cloud::kTokenSecret));
    // The status starts afresh for each case, otherwise a flag such as `needs_key` would remain
    // set from the case before.
    meetings->change_status(sim.app(), [&](MeetingsInner& inner) {
      inner.status = MeetingStatus{};
      inner.status.running = c.running;
      inner.status.meeting_id = 7;
    });
    // Queued only when a call will take it: an answer left over would be handed to the next case.
    if (c.token) answer("/v1/listen/start", c.answer);
    EXPECT_EQ(provide(), c.line);
    EXPECT_TRUE(c.status(meetings->status()));
    EXPECT_TRUE(logs.contains("warning tolvenmarch_lib::meeting: " + c.log)) << c.log;
    // Holds even where the answer named a session, S1 with an empty key or S9 after the stop:
    // neither is kept.
    EXPECT_EQ(session(), std::nullopt);
  }
  // The key that came after the stop closed its session at once, with 0 seconds.
  EXPECT_EQ(calls_made().back().path, "/v1/listen/end");
  EXPECT_EQ(calls_made().back().body, R"({"seconds":0,"session":"S9"})");
  EXPECT_EQ(clock->pending_timers(), 0u);
}

// Meeting 7 asked for a key and ended; by the time the cloud answers, meeting 8 runs (on an own key,
// or on a cloud session of its own). The answer is meeting 7's: a session it hands out is ended at once
// with 0 s, and meeting 8's status, session and listener are left as they were.
TEST_F(ListenKeysTest, AnAnswerForAnEndedMeetingLeavesTheNextOneAlone) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;  // meeting 7's session when it asked
    CloudResult answer;
    std::string calls_after;  // the calls after the key request
  };
  const std::string end_sa = R"(/v1/listen/end {"seconds":0,"session":"SA"})";
  // Where the answer carries SA, one end call is expected, even if its key is empty. The last case
  // would make a running meeting ask for a new session; for an ended one no `start` call may
  // follow.
  const std::vector<Case> cases = {
      {"a key with its session", std::nullopt, key("late", "SA"), end_sa},
      {"a key of a known session", "SA", key("late", "SA"), end_sa},
      {"an empty key with a session", std::nullopt, key("", "SA"), end_sa},
      {"a key without a session", std::nullopt, key("late", std::nullopt), ""},
      {"minutes used up", std::nullopt, failed(429, "daily_limit"), ""},
      {"signed out", std::nullopt, failed(401), ""},
      {"offline", std::nullopt, failed(0), ""},
      {"an unknown session", "SA", failed(404), ""},
  };
  ASSERT_TRUE(secrets->write(cloud::kTokenSecret, "token"));
  for (const Case& c : cases) {
    // The next meeting is tried in both forms, because its own session SB must survive just as an
    // absent one must stay absent.
    for (bool next_on_cloud : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (next_on_cloud ? ", the next meeting on the cloud" : ", the next on an own key"));
      meetings->change_status(sim.app(), [&](MeetingsInner& inner) {
        inner.status = MeetingStatus{.running = true, .meeting_id = 7};
        inner.session = c.stored;
      });
      // A meeting with a session asks for a new key to it, one without asks to start a session, so
      // the answer has to be queued on the matching path.
      const std::string path = c.stored ? "/v1/listen/key" : "/v1/listen/start";
      answer(path, c.answer);
      const MeetingStatus next{.running = true, .meeting_id = 8, .ready = true, .cloud = next_on_cloud};
      const std::optional<std::string> next_session =
          next_on_cloud ? std::optional<std::string>("SB") : std::nullopt;
      // Swaps meeting 7 for meeting 8 after the request has left and before its answer is handled,
      // which makes the race happen the same way each time. Other paths are passed over, so a
      // following end call does not swap again.
      during_call = [&](const std::string& called) {
        if (called != path) return;
        meetings->change_status(sim.app(), [&](MeetingsInner& inner) {
          inner.status = next;
          inner.session = next_session;
        });
      };
      const std::size_t before = calls_made().size();
      const int answered_before = answered;
      provide_key(sim.app(), meetings, 7);
      // Nothing is expected in the pipe, so the wait is on the counter instead: up to 5000 steps
      // of 2 ms, about 10 s of real time.
      for (int i = 0; i < 5000 && answered == answered_before; ++i) std::this_thread::sleep_for(2ms);
      ASSERT_EQ(answered, answered_before + 1) << "the answer was handled";
      // The hook refers to variables of this round, so it is cleared before they go out of scope.
      during_call = nullptr;
      std::string after;
      const auto all = calls_made();
      // Starts one past `before` to leave out the key request itself; what remains is what the
      // late answer caused.
      for (std::size_t i = before + 1; i < all.size(); ++i) after += (after.empty() ? "" : " ") + all[i].path + " " + all[i].body;
      EXPECT_EQ(after, c.calls_after);
      EXPECT_EQ(meetings->status(), next);
      EXPECT_EQ(session(), next_session);
      // Nothing reached the listener: the next line it gets is the test's own.
      EXPECT_TRUE(send_pause());
      // A pipe keeps its order, so a `stop` or a key sent by the late answer would come out ahead
      // of this line.
      EXPECT_EQ(next_line(), R"({"type":"pause"})");
      clock->advance(30s);
      EXPECT_EQ(beats(), 0u) << "no heartbeat for the late session";
    }
  }
}

// The user saves an own key mid-meeting and the listener asks for a key again: the cloud session ends
// with its unreported seconds, its heartbeat stops, own-key listening is never billed, and a used-up
// answer to a beat sent before the switch stops nothing.
TEST_F(ListenKeysTest, OwnKeyMidMeetingEndsTheCloudSession) {
  ASSERT_TRUE(secrets->write(cloud::kTokenSecret, "token"));
  answer("/v1/listen/start", key("c1", "S1"));
  EXPECT_EQ(provide(), R"({"key":"c1","type":"key"})");
  listening(true);
  clock->advance(30s);
  EXPECT_EQ(last_beat(), R"({"seconds":30,"session":"S1"})");
  // These 12 s fall after the beat at 30 s and before the one due at 60 s, so no beat has reported
  // them and the end call must carry them.
  clock->advance(12s);
  ASSERT_TRUE(secrets->write(kOwnKeySecret, "own"));
  EXPECT_EQ(provide(), R"({"key":"own","type":"key"})");
  EXPECT_FALSE(meetings->status().cloud);
  EXPECT_FALSE(session());
  EXPECT_EQ(calls_made().back().path, "/v1/listen/end");
  EXPECT_EQ(calls_made().back().body, R"({"seconds":12,"session":"S1"})");
  // Long enough for twenty beats, had the heartbeat gone on.
  clock->advance(10min);
  EXPECT_EQ(beats(), 1u) << "no beat for own-key listening";
  EXPECT_EQ(clock->pending_timers(), 0u) << "the heartbeat has ended";
  auto [taken, seconds] = meetings->finish(sim.app());
  EXPECT_FALSE(taken) << "no session to end at the meeting's end";
}

// The session ends while a beat is on its way (here: the user's own key took over): the beat's
// failure neither stops the meeting nor puts its seconds on the meeting's account.
TEST_F(ListenKeysTest, AFailedBeatOfAnEndedSessionChangesNothing) {
  // The two failures would act differently on a live session: the first would stop the meeting,
  // the second would carry the seconds over to the next beat.
  for (auto failure : {failed(429, "monthly_limit"), failed(500, std::nullopt, "oops")}) {
    SCOPED_TRACE(failure.error().status);
    meetings->change_status(sim.app(), [&](MeetingsInner& inner) {
      inner.status = MeetingStatus{.running = true, .meeting_id = 7, .ready = true};
    });
    store_session("S1");
    listen_heartbeat(sim.app(), meetings, "S1", 7);
    answer("/v1/listen/beat", failure);
    // Ends the session while the beat is on its way, after its seconds were taken and before its
    // failure is handled.
    during_call = [this](const std::string& path) {
      if (path == "/v1/listen/beat") meetings->with_inner([](MeetingsInner& inner) { inner.session.reset(); });
    };
    clock->advance(30s);
    during_call = nullptr;
    EXPECT_FALSE(meetings->status().minutes_used_up);
    // The 30 s left the account when the beat was made. As their session is gone they are not put
    // back, so nothing remains to be taken.
    EXPECT_EQ(meetings->with_inner([&](MeetingsInner& inner) { return inner.take_listened_seconds(now(sim.app())); }), 0u);
    EXPECT_EQ(clock->pending_timers(), 0u);
  }
  // One beat for each failure: the heartbeat did not try again after its session was gone.
  EXPECT_EQ(beats(), 2u);
}

TEST_F(ListenKeysTest, BeatsReportWholeSecondsAndCarryTheRest) {
  store_session("S1");
  listen_heartbeat(sim.app(), meetings, "S1", 7);
  // Paused (not active): nothing to report, no call.
  clock->advance(30s);
  EXPECT_EQ(beats(), 0u);
  // 2.6 s listened: 2 reported, 0.6 carried.
  listening(true);
  clock->advance(2600ms);
  listening(false);
  // 2.6 s and 27.4 s add up to the 30 s between beats, as do the 0.4 s and 29.6 s below, so each
  // sum ends exactly on a beat.
  clock->advance(27400ms);
  EXPECT_EQ(last_beat(), R"({"seconds":2,"session":"S1"})");
  listening(true);
  clock->advance(400ms);
  listening(false);
  clock->advance(29600ms);
  EXPECT_EQ(last_beat(), R"({"seconds":1,"session":"S1"})") << "0.6 s and 0.4 s";
}

// Two beats fail and put their seconds back, and the third has no scripted answer and succeeds: 30
// + 30 + 30 gives the 90 it reports. A 429 without a kind counts as an ordinary failure and stops
// nothing.
TEST_F(ListenKeysTest, FailedBeatIsCarriedByTheNext) {
  store_session("S1");
  listen_heartbeat(sim.app(), meetings, "S1", 7);
  listening(true);
  for (auto& failure : {failed(500, std::nullopt, "oops"), failed(429, std::nullopt, "slow")})
    answer("/v1/listen/beat", failure);
  clock->advance(30s);
  EXPECT_TRUE(logs.contains(
      R"(warning tolvenmarch_lib::meeting: could not tell Tolvenmarch the time listened: CloudError { status: 500, kind: None, message: "oops" })"));
  clock->advance(30s);
  EXPECT_TRUE(logs.contains(
      R"(warning tolvenmarch_lib::meeting: could not tell Tolvenmarch the time listened: CloudError { status: 429, kind: None, message: "slow" })"));
  clock->advance(30s);
  EXPECT_EQ(last_beat(), R"({"seconds":90,"session":"S1"})");
  EXPECT_FALSE(meetings->status().minutes_used_up);
}

TEST_F(ListenKeysTest, UsedUpMinutesStopTheMeetingAndTheHeartbeat) {
  // The kind decides the month flag alone; both kinds stop the meeting.
  for (auto [kind, month] : {std::pair{"daily_limit", false}, std::pair{"monthly_limit", true}}) {
    SCOPED_TRACE(kind);
    // The first round leaves the status marked as used up, so the second needs a fresh one to show
    // its own result.
    meetings->change_status(sim.app(), [&](MeetingsInner& inner) { inner.status = MeetingStatus{.running = true, .meeting_id = 7, .ready = true}; });
    store_session("S1");
    listen_heartbeat(sim.app(), meetings, "S1", 7);
    answer("/v1/listen/beat", failed(429, kind));
    clock->advance(30s);
    EXPECT_EQ(next_line(), R"({"type":"stop"})");
    auto status = meetings->status();
    EXPECT_TRUE(status.minutes_used_up);
    EXPECT_EQ(status.month_used_up, month);
    EXPECT_TRUE(logs.contains(fmt::format("info tolvenmarch_lib::meeting: the listening minutes on Tolvenmarch are used up (month: {})", month)));
    EXPECT_EQ(clock->pending_timers(), 0u);
    // The refused seconds are not put back.
    EXPECT_EQ(meetings->with_inner([&](MeetingsInner& inner) { return inner.take_listened_seconds(now(sim.app())); }), 0u);
  }
}

TEST_F(ListenKeysTest, HeartbeatEndsWithItsMeeting) {
  store_session("S1");
  listen_heartbeat(sim.app(), meetings, "S1", 7);
  listening(true);
  // Finishing hands the session over to the caller and takes it from the meeting. The heartbeat is
  // still waiting at that moment; it wakes at 30 s, finds its meeting over and ends without a
  // beat.
  auto [taken, seconds] = meetings->finish(sim.app());
  EXPECT_EQ(taken, "S1");
  clock->advance(30s);
  EXPECT_EQ(beats(), 0u);
  EXPECT_EQ(clock->pending_timers(), 0u);
}

TEST_F(ListenKeysTest, ProblemAndEndBodies) {
  // Only the problem report is scripted to fail. The failure goes to the log and does not hinder
  // the end call after it.
  answer("/v1/listen/problem", failed(503, std::nullopt, "down"));
  report_listen_problem(meetings, "S1", 401, "Invalid key \"x\"");
  end_listen_session(*meetings, "S1", 12);
  // The members come out in alphabetical order, as nlohmann's default object type sorts its keys,
  // whatever order the code sets them in.
  EXPECT_EQ(call_list(),
            R"(/v1/listen/problem {"code":401,"message":"Invalid key \"x\"","session":"S1"} /v1/listen/end {"seconds":12,"session":"S1"})");
  EXPECT_TRUE(logs.contains(
      R"(warning tolvenmarch_lib::meeting: could not tell Tolvenmarch that Soniox refused: CloudError { status: 503, kind: None, message: "down" })"));
}

TEST(NotSignedInCloud, AnswersLikeAMissingToken) {
  std::optional<CloudResult> got;
  // The answer is expected before the call returns, so `got` can be read right away. Status 401 is
  // the one that the key task treats like a missing token.
  not_signed_in_cloud()("/v1/listen/start", Json::object(), [&](CloudResult r) { got = std::move(r); });
  ASSERT_TRUE(got && !*got);
  EXPECT_EQ(got->error(), (CloudError{401, std::nullopt, "not signed in to Tolvenmarch"}));
}

}  // namespace
}  // namespace tolvenmarch::meeting
