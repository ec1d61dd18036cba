// The speech session against the fake speech server on loopback, through the real WebSocket client,
// with the session's waits on a virtual clock.
#include "soniox_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>
#include <mutex>

#include "fake_speech_server.h"
#include "test_certificates.h"

namespace tolvenmarch::soniox {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using test::FakeSpeechServer;
using test::SpeechConnection;
using test::SpeechScript;

// Events and diagnostic lines as the session writes them, waited for in real time.
class Recorder {
 public:
  // Called through the session's callbacks while the test's thread may be waiting, hence the lock
  // and the wake-up.
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    changed_.notify_all();
  }
  // Returns a copy, so a test can examine it while the session goes on adding lines.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Waits until `line` has been written `times` times.
  bool wait_for(const std::string& line, std::size_t times = 1) const {
    std::unique_lock lock(mutex_);
    // The count covers everything since the recorder was made, not since this call. A line already
    // there satisfies the wait at once, and a second occurrence has to be asked for with `times` =
    // 2. After ten seconds without it the result is false.
    return changed_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), line)) >= times; });
  }
  bool wait_for_prefix(const std::string& prefix) const {
    std::unique_lock lock(mutex_);
    // A matching line written before the call counts as well, so a prefix that recurs needs
    // something that tells the occurrences apart, such as the attempt number.
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      return std::any_of(lines_.begin(), lines_.end(), [&](const auto& l) { return l.starts_with(prefix); });
    });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// Holds every connection attempt until the test opens it; a test's end opens it in any case.
class Gate {
 public:
  Connector hold(Connector inner) const {
    // The closure keeps its own copy of the shared future, and waits when the connector is called,
    // not when it is wrapped. Once the gate is open, later attempts pass straight through.
    return [inner = std::move(inner), opened = opened_] {
      opened.wait();
      return inner();
    };
  }
  void open() {
    // Setting a promise twice throws, and a test that opens the gate is followed by `TearDown`
    // opening it again.
    std::call_once(once_, [&] { promise_.set_value(); });
  }

 private:
  std::promise<void> promise_;
  // Initialised from `promise_`, so it must stay declared after it.
  std::shared_future<void> opened_ = promise_.get_future().share();
  std::once_flag once_;
};

// Waits (real time) until `done` holds.
bool wait_until(const std::function<bool()>& done) {
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(std::chrono::milliseconds(1))) {
    if (done()) return true;
  }
  // One last look, for a condition that came true during the final sleep.
  return done();
}

Connector failing_connector(std::string message) {
  // The failure carries no status, which makes it a quick failure and not a refusal. The message
  // is copied on each call because the connector may be called again.
  return [message = std::move(message)]() -> Outcome<std::unique_ptr<Connection>> {
    return tl::unexpected(Failure{message, {}});
  };
}

// 1600 samples are 100 ms at 16 kHz and become one frame of 3200 bytes. The tests count time in
// these chunks.
listener::AudioChunk voiced() { return listener::AudioChunk(1600, 0.1f); }
listener::AudioChunk silence() { return listener::AudioChunk(1600, 0.0f); }

const std::string kWaiting = R"({"type":"waiting"})";
const std::string kNeedKey = R"({"type":"needKey"})";
// Lines are compared whole, so waiting for this one also demands a `loadMs` of exactly 0.
const std::string kReady = R"({"type":"ready","loadMs":0})";

// Runs one session against the fake server or a substitute connector. Two kinds of time are in
// play: the session's own pauses and deadlines follow `clock_` and stand still until a test
// advances it, while the network and the recorders' waits run in real time. A test therefore first
// waits for evidence that the session has reached a point, and only then moves the clock.
class SessionTest : public testing::Test {
 protected:
  void start(std::function<SpeechScript(std::size_t)> script = [](std::size_t) { return SpeechScript{}; },
             std::optional<std::string> translate_to = {}, Limits limits = {}) {
    // The server comes first, because the connector needs its address.
    server_ = std::make_unique<FakeSpeechServer>(std::move(script));
    start_with(websocket_connector(*parse_test_url(server_->url()), limits), std::move(translate_to));
  }
  void start_with(Connector connect, std::optional<std::string> translate_to = {}) {
    // Events are stored as their JSON lines, so tests compare exactly what would be written out.
    // The callbacks hold `this`, so the session must not outlive the fixture.
    session_ = spawn_session(SessionSetup{
        "stt-rt-v6", std::move(translate_to), clock_,
        [this](const protocol::Event& e) { events_.add(protocol::format_event(e)); },
        [this](std::string_view line) { diagnostics_.add(std::string(line)); }, std::move(connect)});
  }
  // Voice, the key when asked, and the connection made.
  void connect() {
    // The order matters: the key is asked for only once voice is heard, and the connection is made
    // only once the key is there. A failed ASSERT here leaves this helper but not the test that
    // called it.
    session_->push_audio(voiced());
    ASSERT_TRUE(events_.wait_for(kNeedKey));
    session_->send_key("secret");
    ASSERT_TRUE(events_.wait_for(kReady));
  }
  void TearDown() override {
    // A session still held at the gate could not end, so the gate has to open before the shutdown.
    gate_.open();
    if (session_) {
      // `shutdown` keeps this thread until the session has ended, so another one has to move the
      // clock meanwhile. At 500 ms of virtual time every 5 ms, a closing wait of 3 s passes in six
      // steps.
      std::thread advancer([this] {
        // A shutdown waits on the virtual clock (the finalize and the closing handshake).
        while (!session_->has_ended()) {
          clock_.advance(std::chrono::milliseconds(500));
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      });
      session_->shutdown();
      advancer.join();
    }
  }
  const SpeechConnection& first_connection() {
    // The snapshot is kept in a member so that the returned reference stays valid, but only until
    // the next call replaces it. With no connection yet, `at(0)` throws.
    connections_ = server_->connections();
    return connections_.at(0);
  }

  bool session_ended() const { return session_->has_ended(); }

  // Members are destroyed in reverse order, so the session goes before the server, the recorders
  // and the clock it uses. Keep `session_` declared after them.
  clock::VirtualClock clock_;
  Gate gate_;
  Recorder events_;
  Recorder diagnostics_;
  std::unique_ptr<FakeSpeechServer> server_;
  std::unique_ptr<Session> session_;
  std::vector<SpeechConnection> connections_;
};

TEST(SessionAudio, ConversionClampsRoundsAndZeroesNotANumber) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> samples{1.5f, -1.5f, 0.5f, -0.5f, nan, 0.0f, 1.0f, -1.0f};
  auto pcm = to_pcm(samples);
  std::vector<std::int16_t> values;
  // Samples are little-endian, low byte first: 16384 is the bytes 00 40.
  for (std::size_t i = 0; i < pcm.size(); i += 2) values.push_back(static_cast<std::int16_t>(pcm[i] | (pcm[i + 1] << 8)));
  // The scale is 32767 on both sides, so -1.0 gives -32767 and never -32768. 0.5 gives 16383.5,
  // which rounds away from zero to 16384, and -0.5 mirrors it.
  EXPECT_THAT(values, ElementsAre(32767, -32767, 16384, -16384, 0, 0, 32767, -32767));
}

TEST(SessionAudio, VoiceFlagIsTheRootMeanSquareAgainstTheThreshold) {
  // For a constant signal the root mean square equals its amplitude, so these two lines place the
  // threshold between 0.0004 and 0.0006. NaN and an empty chunk both count as unvoiced.
  EXPECT_FALSE(is_voiced(std::vector<float>(1600, 0.0004f)));
  EXPECT_TRUE(is_voiced(std::vector<float>(1600, 0.0006f)));
  EXPECT_TRUE(is_voiced(std::vector<float>(1600, 1.5f)));
  EXPECT_FALSE(is_voiced(std::vector<float>(1600, std::numeric_limits<float>::quiet_NaN())));
  EXPECT_FALSE(is_voiced({}));
  EXPECT_EQ(to_pcm(std::vector<float>(1600, 0.1f)).size(), 3200u);
  // 16000 samples of two bytes make 32000 bytes a second, so 3200 bytes are 100 ms.
  EXPECT_EQ(audio_ms(3200), 100u);
}

TEST(SessionConfiguration, ExactMessageWithAndWithoutTarget) {
  // The keys come in alphabetical order. Without a target the whole `translation` object is left
  // out, not set to null, and the language hints stay the same.
  EXPECT_EQ(configuration_message("k", "stt-rt-v6", "vi"),
            R"({"api_key":"k","audio_format":"pcm_s16le","enable_endpoint_detection":true,)"
            R"("enable_language_identification":true,"language_hints":["ja","vi"],"model":"stt-rt-v6",)"
            R"("num_channels":1,"sample_rate":16000,"translation":{"target_language":"vi","type":"one_way"}})");
  EXPECT_EQ(configuration_message("k\"", "m", {}),
            R"({"api_key":"k\"","audio_format":"pcm_s16le","enable_endpoint_detection":true,)"
            R"("enable_language_identification":true,"language_hints":["ja","vi"],"model":"m",)"
            R"("num_channels":1,"sample_rate":16000})");
}

TEST(SessionEndpoint, TestAddressOnlyOnLoopback) {
  auto local = parse_test_url("ws://127.0.0.1:4567/transcribe-websocket");
  ASSERT_TRUE(local);
  EXPECT_FALSE(local->secure);
  EXPECT_EQ(local->host, "127.0.0.1");
  EXPECT_EQ(local->port, "4567");
  EXPECT_EQ(local->path, "/transcribe-websocket");
  // The brackets of an IPv6 address are not part of the host, and a wss address without a port
  // gets 443.
  auto v6 = parse_test_url("wss://[::1]/x");
  ASSERT_TRUE(v6);
  EXPECT_TRUE(v6->secure);
  EXPECT_EQ(v6->host, "::1");
  EXPECT_EQ(v6->port, "443");
  EXPECT_EQ(parse_test_url("ws://10.0.0.1:80/x").error(), "not a loopback address");
  EXPECT_EQ(parse_test_url("ws://stt-rt.soniox.com/x").error(), "not a loopback address");
  EXPECT_EQ(parse_test_url("http://127.0.0.1/x").error(), "not a ws:// or wss:// address");
  // A malformed port is reported with the same message as a wrong scheme.
  EXPECT_EQ(parse_test_url("ws://127.0.0.1:8x/").error(), "not a ws:// or wss:// address");

  std::vector<std::string> said;
  auto said_to = [&](std::string_view line) { said.emplace_back(line); };
  // A rejected test address does not stop the program: the real endpoint is used and one line says
  // why. The last check shows that the name localhost is accepted as well as numeric loopback
  // addresses.
  auto real = speech_endpoint(env::fixed({{"TOLVENMARCH_TEST_SPEECH_URL", "ws://192.168.1.2/x"}}), said_to);
  EXPECT_TRUE(real.secure);
  EXPECT_EQ(real.host, "stt-rt.soniox.com");
  EXPECT_EQ(real.path, "/transcribe-websocket");
  EXPECT_THAT(said, ElementsAre("TOLVENMARCH_TEST_SPEECH_URL ignored: not a loopback address"));
  EXPECT_EQ(speech_endpoint(env::fixed({{"TOLVENMARCH_TEST_SPEECH_URL", "ws://localhost:9/t"}}), said_to).host,
            "localhost");
}

TEST_F(SessionTest, WaitsForVoiceThenStreamsThePreRollAndCountsDroppedAudio) {
  start([](std::size_t) {
    SpeechScript script;
    // The reply depends on the tenth frame arriving, so a shorter pre-roll would leave the wait
    // for the `final` line to time out.
    script.replies_after_frames[10] = {test::spoken_reply("こんにちは", true, "ja", 0, 100), test::kEndReply};
    return script;
  });
  ASSERT_TRUE(events_.wait_for(kWaiting));
  for (int i = 0; i < 30; ++i) session_->push_audio(silence());
  session_->push_audio(voiced());
  ASSERT_TRUE(events_.wait_for(kNeedKey));
  session_->send_key("secret");
  ASSERT_TRUE(events_.wait_for_prefix(R"({"type":"final")"));
  const auto& connection = first_connection();
  EXPECT_EQ(connection.configuration, configuration_message("secret", "stt-rt-v6", {}));
  // Of the 31 chunks pushed, the newest 10 are sent: nine silent ones and then the voiced one. The
  // checks on the last and first frame show that they go out oldest first.
  ASSERT_EQ(connection.frames.size(), 10u);
  for (const auto& frame : connection.frames) EXPECT_EQ(frame.size(), 3200u);
  EXPECT_EQ(connection.frames.back(), to_pcm(voiced()));
  EXPECT_EQ(connection.frames.front(), to_pcm(silence()));
  // 21 chunks were dropped before the connection: the sentence starts 2.1 s into the timeline.
  // (No `partial`: the virtual clock has not moved past the 200 ms pace since the session began.)
  EXPECT_THAT(events_.lines(), ElementsAre(kWaiting, kNeedKey, kReady,
                                           R"({"type":"final","seq":0,"text":"こんにちは","lang":"ja","start":2.1,"end":2.2})"));
}

TEST_F(SessionTest, TranslationRepliesBecomeTranslationEvents) {
  start(
      [](std::size_t) {
        SpeechScript script;
        // The translation carries no number of its own; it is reported under the `seq` of the
        // sentence it follows, here 0. The end reply then turns it into the `done` line with the
        // full text.
        script.replies_after_frames[1] = {test::spoken_reply("はい", true), test::translation_reply("Vâng"),
                                          test::kEndReply};
        return script;
      },
      "vi");
  connect();
  ASSERT_TRUE(events_.wait_for(R"({"type":"translation","seq":0,"text":"Vâng","done":true})"));
  EXPECT_THAT(first_connection().configuration, HasSubstr(R"("translation":{"target_language":"vi","type":"one_way"})"));
  EXPECT_THAT(events_.lines(), testing::Contains(R"({"type":"translation","seq":0,"text":"Vâng","done":false})"));
}

TEST_F(SessionTest, NoKeyWaitsAMinuteBeforeAskingAgain) {
  start();
  session_->push_audio(voiced());
  ASSERT_TRUE(events_.wait_for(kNeedKey));
  session_->send_no_key();
  ASSERT_TRUE(events_.wait_for(R"({"type":"waiting","retrySecs":59})"));
  // At 59 s voice must not yet bring a new request for the key; the further second below completes
  // the minute, and then it must.
  clock_.advance(std::chrono::seconds(59));
  session_->push_audio(voiced());
  session_->push_audio(voiced());
  // The session handles its queue in order, so an acknowledged finish means both chunks were
  // looked at. Without it the count below could be read too early and pass for the wrong reason.
  EXPECT_EQ(session_->finish(), FinishResult::acknowledged);  // also shows the two chunks were taken
  auto lines = events_.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), kNeedKey), 1);
  clock_.advance(std::chrono::seconds(1));
  session_->push_audio(voiced());
  EXPECT_TRUE(events_.wait_for(kNeedKey, 2));
}

TEST_F(SessionTest, RefusedUpgradeRetriesAfterAMinute) {
  // A refusal with a status is not retried quickly: a single attempt leads straight to the
  // `retrying` event and the long wait.
  start([](std::size_t) { return SpeechScript{.refuse_status = 403}; });
  session_->push_audio(voiced());
  ASSERT_TRUE(events_.wait_for(kNeedKey));
  session_->send_key("bad");
  ASSERT_TRUE(events_.wait_for(R"({"type":"waiting","retrySecs":59})"));
  // The raw string needs the x delimiter, because its text contains a closing parenthesis followed
  // by a quote.
  EXPECT_THAT(events_.lines(),
              ElementsAre(kWaiting, kNeedKey,
                          R"x({"type":"retrying","message":"Soniox refused to listen (403 Forbidden)","code":403})x",
                          R"({"type":"waiting","retrySecs":59})"));
}

TEST_F(SessionTest, QuickFailuresBackOffThenGiveUpForTwentySeconds) {
  // A port nobody listens on: every attempt fails at once.
  Endpoint closed{false, "127.0.0.1", "1", "/transcribe-websocket"};
  start_with(websocket_connector(closed));
  session_->push_audio(voiced());
  // Each attempt asks for the key anew, so the n-th request shows that the pause before it ended.
  // The pauses grow by a second each time: 1, 2, 3 and 4 s, and after the fifth failure the long
  // wait takes over.
  for (int attempt = 1; attempt <= 5; ++attempt) {
    ASSERT_TRUE(events_.wait_for(kNeedKey, attempt));
    session_->send_key("k");
    ASSERT_TRUE(diagnostics_.wait_for_prefix("could not listen through soniox (" + std::to_string(attempt) + "/5): "));
    if (attempt < 5) {
      // The session must already be in its pause when the clock moves. Advanced too early, the
      // time would pass before the pause began, and the pause would never end.
      ASSERT_TRUE(clock_.wait_for_sleepers(1));
      clock_.advance(std::chrono::seconds(attempt));
    }
  }
  ASSERT_TRUE(events_.wait_for(R"({"type":"waiting","retrySecs":19})"));
  auto lines = events_.lines();
  // One `waiting`, five `needKey`, one `retrying` and the last `waiting` make eight, which puts
  // `retrying` at index 6. The first four failures show up only in the diagnostics.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_THAT(lines[6], testing::StartsWith(R"({"type":"retrying","message":"could not reach Soniox: )"));
  EXPECT_THAT(lines[6], testing::Not(HasSubstr("code")));
  EXPECT_EQ(diagnostics_.lines().size(), 5u);
}

TEST_F(SessionTest, FinalizeIsSentOnceAndAcknowledgedByTheFinReply) {
  start();
  EXPECT_EQ(session_->finish(), FinishResult::acknowledged);  // not connected: at once
  connect();
  EXPECT_EQ(session_->finish(), FinishResult::acknowledged);
  // Exactly one text: the finish before the connection sent nothing and left nothing behind to be
  // sent later.
  EXPECT_THAT(first_connection().texts, ElementsAre(R"({"type":"finalize"})"));
}

TEST_F(SessionTest, KeepaliveAfterFiveSecondsAndIdleCloseAfterAMinute) {
  start();
  connect();
  // The voiced chunk must have gone out before the clock moves, so that the 5 s of quiet come
  // after it.
  ASSERT_TRUE(server_->wait_for([](const auto& c) { return !c.empty() && c[0].frames.size() == 1; }));
  clock_.advance(std::chrono::seconds(5));
  // Waiting for the keepalive before the next jump keeps the two effects apart; the second jump
  // then brings the total to 60 s.
  ASSERT_TRUE(server_->wait_for([](const auto& c) { return c[0].texts.size() == 1; }));
  EXPECT_EQ(first_connection().texts[0], R"({"type":"keepalive"})");
  clock_.advance(std::chrono::seconds(55));
  // The second `waiting`, as the first was written when the session began.
  ASSERT_TRUE(events_.wait_for(kWaiting, 2));
  ASSERT_TRUE(server_->wait_for([](const auto& c) { return c[0].ended; }));
  const auto& connection = first_connection();
  EXPECT_TRUE(connection.frames.back().empty());  // the empty final frame
  EXPECT_TRUE(connection.closed_by_client);
}

TEST_F(SessionTest, StopWhileStreamingClosesAndWritesTheSentenceInProgress) {
  start([](std::size_t) {
    SpeechScript script;
    // No end reply follows, so the sentence is still open when the stop comes, and only the
    // shutdown can write it out.
    script.replies_after_frames[1] = {test::spoken_reply("Xin chào", true, "vi", 0, 500)};
    return script;
  });
  connect();
  ASSERT_TRUE(server_->wait_for([](const auto& c) { return !c.empty() && c[0].frames.size() == 1; }));
  // Returns without the clock being moved, because this server answers both the end of the audio
  // and the close.
  session_->shutdown();
  EXPECT_TRUE(session_->has_ended());
  auto lines = events_.lines();
  EXPECT_EQ(lines.back(), R"({"type":"final","seq":0,"text":"Xin chào","lang":"vi","start":0.0,"end":0.5})");
  // A stopped session does not go back to waiting: the only such line is the one from the start.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), kWaiting), 1);
  ASSERT_TRUE(server_->wait_for([](const auto& c) { return c[0].ended; }));
  EXPECT_TRUE(first_connection().frames.back().empty());
  EXPECT_TRUE(first_connection().closed_by_client);
}

TEST_F(SessionTest, CloseFrameMidStreamIsAQuickFailure) {
  // Even an orderly close by the server counts as a failed attempt when the session did not ask
  // for it.
  start([](std::size_t) { return SpeechScript{.close_after_frames = 1}; });
  connect();
  EXPECT_TRUE(diagnostics_.wait_for(R"(could not listen through soniox (1/5): closed by Soniox: Some(normal "bye"))"));
}

TEST_F(SessionTest, ErrorReplyWithACodeIsARefusal) {
  start([](std::size_t) {
    SpeechScript script;
    // The connection itself succeeded, but an error code within a reply is treated like a refused
    // upgrade: `retrying` is written on the first occurrence, with the code.
    script.replies_after_frames[1] = {R"({"tokens":[],"error_code":401,"error_message":"bad key"})"};
    return script;
  });
  connect();
  EXPECT_TRUE(events_.wait_for(R"({"type":"retrying","message":"Soniox: 401 bad key","code":401})"));
}

// Trouble on the link goes to standard error and the retry policy, never into an `error` event.
TEST_F(SessionTest, ServerThatNeverAnswersEndsTheAttemptWithinTheLimit) {
  // The limit of 300 ms runs in real time, since the virtual clock is not moved in this test.
  start([](std::size_t) { return SpeechScript{.silent = true}; }, {}, Limits{.connect = std::chrono::milliseconds(300)});
  session_->push_audio(voiced());
  ASSERT_TRUE(events_.wait_for(kNeedKey));
  session_->send_key("k");
  ASSERT_TRUE(diagnostics_.wait_for("could not listen through soniox (1/5): Soniox did not answer in time"));
  EXPECT_THAT(events_.lines(), ElementsAre(kWaiting, kNeedKey));
}

TEST_F(SessionTest, OversizedReplyEndsTheAttemptWithoutAnErrorEvent) {
  start([](std::size_t) { return SpeechScript{.oversized_reply_after_frames = 1}; });
  connect();
  ASSERT_TRUE(diagnostics_.wait_for_prefix("could not listen through soniox (1/5): Soniox sent a reply that could not be read: "));
  // The attempt had already reported `ready`. The failure that follows adds nothing to the events
  // and is seen only in the diagnostics.
  EXPECT_THAT(events_.lines(), ElementsAre(kWaiting, kNeedKey, kReady));
}

TEST_F(SessionTest, StopQueuedDuringAnAttemptEndsTheThreadBeforeAnyPauseOrNeedKey) {
  // The gate keeps the attempt unfinished until the stop is queued; a connector that failed at
  // once could have begun its pause before that.
  start_with(gate_.hold(failing_connector("no route to host")));
  session_->push_audio(voiced());
  ASSERT_TRUE(events_.wait_for(kNeedKey));
  session_->send_key("k");     // the attempt waits at the gate
  session_->request_stop();    // and the stop behind it in the queue
  gate_.open();
  ASSERT_TRUE(diagnostics_.wait_for("could not listen through soniox (1/5): no route to host"));
  // No pause: the virtual clock is never moved, so a pause would never end.
  EXPECT_TRUE(wait_until([&] { return session_ended(); }));
  EXPECT_THAT(events_.lines(), ElementsAre(kWaiting, kNeedKey));
}

TEST_F(SessionTest, StopDuringThePauseAfterAQuickFailureEndsTheThreadWithoutNeedKey) {
  start_with(failing_connector("no route to host"));
  session_->push_audio(voiced());
  ASSERT_TRUE(events_.wait_for(kNeedKey));
  session_->send_key("k");
  // Makes sure the stop arrives during the pause, not before it.
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  session_->request_stop();
  // Ends the first pause, which lasts 1 s. The stop must then win over the next request for the
  // key.
  clock_.advance(std::chrono::seconds(1));
  EXPECT_TRUE(wait_until([&] { return session_ended(); }));
  EXPECT_THAT(events_.lines(), ElementsAre(kWaiting, kNeedKey));
}

TEST_F(SessionTest, CloseToAServerThatFellSilentEndsWithTheCloseWait) {
  // The server answers nothing once the audio has ended, not even the close; a send may take far
  // longer than the closing handshake's 3 s.
  start([](std::size_t) { return SpeechScript{.answer_end = false, .answer_close = false}; }, {},
        Limits{.send = std::chrono::seconds(30)});
  connect();
  ASSERT_TRUE(server_->wait_for([](const auto& c) { return !c.empty() && c[0].frames.size() == 1; }));
  // Not `shutdown`, which would hold this thread while it is needed to move the clock.
  session_->request_stop();
  // The empty frame marks the end of the audio. Seeing it at the server shows that the closing has
  // begun before its time is used up.
  ASSERT_TRUE(server_->wait_for([](const auto& c) { return c[0].frames.size() == 2 && c[0].frames[1].empty(); }));
  // The session's clock moves by the closing handshake's wait and no further: the close may take
  // only what is left of it, so the connection is dropped at once.
  clock_.advance(kCloseWait);
  ASSERT_TRUE(server_->wait_for([](const auto& c) { return c[0].ended; }));
  // The connection ended without a closing handshake, which is the sign that it was dropped.
  EXPECT_FALSE(first_connection().closed_by_client);
  EXPECT_TRUE(wait_until([&] { return session_ended(); }));
  auto lines = events_.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), kWaiting), 1);
}

TEST_F(SessionTest, WhileConnectedTheNewestThirtySecondsWaitAndOlderAudioCountsAsDropped) {
  // Built here and not through `start`, because the connector has to be wrapped by the gate.
  server_ = std::make_unique<FakeSpeechServer>([](std::size_t) {
    SpeechScript script;
    // The reply comes with the last frame that should be kept, so sending too few would leave the
    // test without its `final` line.
    script.replies_after_frames[kStreamingChunks] = {test::spoken_reply("はい", true, "ja", 0, 100), test::kEndReply};
    return script;
  });
  start_with(gate_.hold(websocket_connector(*parse_test_url(server_->url()))));
  session_->push_audio(voiced());
  ASSERT_TRUE(events_.wait_for(kNeedKey));
  session_->send_key("k");
  // The link falls behind: 400 chunks arrive before the connection takes any.
  for (std::size_t i = 0; i < kStreamingChunks + 100; ++i) session_->push_audio(voiced());
  gate_.open();
  ASSERT_TRUE(events_.wait_for_prefix(R"({"type":"final")"));
  EXPECT_EQ(session_->finish(), FinishResult::acknowledged);  // every frame has reached the server
  // 300 chunks of 100 ms are the thirty seconds. One more or one less would also shift the
  // sentence's start on the timeline.
  EXPECT_EQ(first_connection().frames.size(), kStreamingChunks);
  // 101 chunks (the one heard before the key included) went unsent: 10.1 s on the timeline.
  EXPECT_THAT(events_.lines(),
              testing::Contains(R"({"type":"final","seq":0,"text":"はい","lang":"ja","start":10.1,"end":10.2})"));
}

// The secure connection: the certificate must chain to a trusted authority and name the host.
TEST(SessionTls, CertificateIsCheckedAgainstTrustedAuthoritiesAndTheHostName) {
  auto for_loopback = test::make_test_certificates("127.0.0.1");
  auto for_other_host = test::make_test_certificates("speech.example");
  struct Case {
    // A reference, so the certificates must outlive the table.
    const test::TestCertificates& served;
    // Authorities to trust, as PEM text; with none given, the test authority is unknown and the
    // connection must fail.
    std::string trusted;
    bool connects;
  };
  const Case cases[] = {
      {for_loopback, for_loopback.authority_pem, true},
      {for_loopback, "", false},                              // an authority the system does not know
      {for_other_host, for_other_host.authority_pem, false},  // trusted, but for another host
  };
  for (const auto& c : cases) {
    FakeSpeechServer server([](std::size_t) { return SpeechScript{}; },
                            test::TlsIdentity{c.served.server_pem, c.served.server_key_pem});
    auto endpoint = parse_test_url(server.url());
    ASSERT_TRUE(endpoint);
    EXPECT_TRUE(endpoint->secure);
    // The connector is called at once, without a session, so the result is the bare outcome of one
    // attempt.
    auto connection = websocket_connector(*endpoint, {}, c.trusted)();
    EXPECT_EQ(connection.has_value(), c.connects) << (connection ? "" : connection.error().message);
    if (connection) {
      // The server records the first text as the configuration, whatever it holds, and that shows
      // data passed through the encrypted link.
      ASSERT_TRUE((*connection)->send_text("{}"));
      (*connection)->close(kCloseWait);
      EXPECT_TRUE(server.wait_for([](const auto& s) { return !s.empty() && s[0].ended; }));
      EXPECT_TRUE(server.connections()[0].tls);
      EXPECT_EQ(server.connections()[0].configuration, "{}");
    } else {
      EXPECT_THAT(connection.error().message, HasSubstr("certificate verify failed"));
      // With no status the session would treat this as a quick failure, not as a refusal by the
      // service.
      EXPECT_FALSE(connection.error().refused_status);
    }
  }
}

}  // namespace
}  // namespace tolvenmarch::soniox
