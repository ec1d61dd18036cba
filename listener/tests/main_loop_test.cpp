/*
 * Checks the loop that takes commands and audio chunks from two channels, drives a speech session
 * and reports events. The fixture owns both channels, the stop flag and a session that records its
 * calls; run blocks until the loop ends, after which the calls and the formatted events are
 * compared in order. Tests that queue their input beforehand need no timing, while the one that
 * feeds the loop from a second thread keeps in step through event_count.
 */
#include "main_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tolvenmarch::listener {
namespace {

using testing::ElementsAre;

// Records what the main loop asks of the session, in order.
class RecordingSession final : public SpeechSession {
 public:
  void push_audio(AudioChunk chunk) override { calls.push_back("audio " + std::to_string(chunk.size())); }
  void send_key(std::string key) override { calls.push_back("key " + key); }
  void send_no_key() override { calls.push_back("noKey"); }
  void finish_and_wait() override { calls.push_back("finish"); }
  void shutdown() override { calls.push_back("shutdown"); }
  bool has_ended() const override { return ended; }

  std::vector<std::string> calls;
  bool ended = false;
};

class MainLoopTest : public testing::Test {
 protected:
  void command(protocol::Command c) { ASSERT_TRUE(commands_.first.send(std::move(c))); }
  void chunk(std::size_t samples) { ASSERT_TRUE(audio_.first.send(AudioChunk(samples, 0.1f))); }
  void run() {
    // The count is raised after the push. Another thread may poll the atomic count but must not
    // touch the events vector while the loop runs.
    protocol::EventSink sink = [this](const protocol::Event& e) {
      events.push_back(protocol::format_event(e));
      ++event_count;
    };
    run_main_loop(session, commands_.second, audio_.second, stop_flag, sink);
  }
  // Assigning a new sender destroys the old one, which closes the channel the loop reads from.
  void close_audio() { audio_.first = make_channel<AudioChunk>().first; }

  RecordingSession session;
  std::atomic<bool> stop_flag = false;
  std::vector<std::string> events;
  std::atomic<std::size_t> event_count = 0;  // what another thread may look at while the loop runs
  std::pair<Sender<protocol::Command>, Receiver<protocol::Command>> commands_ = make_channel<protocol::Command>();
  std::pair<Sender<AudioChunk>, Receiver<AudioChunk>> audio_ = make_channel<AudioChunk>();
};

TEST_F(MainLoopTest, CommandsGoBeforeAudioAndPauseDropsChunks) {
  // The 1600-sample chunk is queued first, yet the commands up to Stop are all taken before it, so
  // no audio call appears. The repeated Pause and Resume change nothing: there is one finish, one
  // paused and one resumed event. noKey still reaches the session during the pause.
  chunk(1600);
  command(protocol::Key{"k1"});
  command(protocol::Pause{});
  command(protocol::Pause{});
  command(protocol::NoKey{});
  chunk(1);
  command(protocol::Resume{});
  command(protocol::Resume{});
  chunk(2);
  command(protocol::Stop{});
  run();
  EXPECT_THAT(session.calls, ElementsAre("key k1", "finish", "noKey", "shutdown"));
  EXPECT_THAT(events, ElementsAre(R"({"type":"paused"})", R"({"type":"resumed"})", R"({"type":"stopped"})"));
  EXPECT_TRUE(stop_flag);
}

TEST_F(MainLoopTest, AudioReachesTheSessionUntilTheChannelCloses) {
  chunk(1600);
  chunk(700);
  // Chunks already queued stay readable after the close, so both arrive before the loop ends.
  close_audio();
  run();
  EXPECT_THAT(session.calls, ElementsAre("audio 1600", "audio 700", "shutdown"));
  EXPECT_THAT(events, ElementsAre(R"({"type":"stopped"})"));
  EXPECT_TRUE(stop_flag);
}

TEST_F(MainLoopTest, PausedAudioIsThrownAwayAndResumeLetsItThrough) {
  std::thread driver([this] {
    // The driver waits for the paused event before sending a chunk and for the resumed event
    // before the next, so the 6-sample chunk cannot meet a paused loop.
    command(protocol::Pause{});
    while (event_count == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    chunk(5);
    command(protocol::Resume{});
    while (event_count < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    chunk(6);
    close_audio();
  });
  run();
  driver.join();
  EXPECT_THAT(session.calls, ElementsAre("finish", "audio 6", "shutdown"));
  EXPECT_THAT(events, ElementsAre(R"({"type":"paused"})", R"({"type":"resumed"})", R"({"type":"stopped"})"));
}

TEST_F(MainLoopTest, StopWhilePausedAndSessionEndingBothStop) {
  command(protocol::Pause{});
  command(protocol::Stop{});
  run();
  EXPECT_THAT(events, ElementsAre(R"({"type":"paused"})", R"({"type":"stopped"})"));

  // The second run uses the same channels, now empty but still open, so only has_ended can end the
  // loop. The flag is cleared because the first run set it.
  RecordingSession ended;
  ended.ended = true;
  events.clear();
  stop_flag = false;
  protocol::EventSink sink = [this](const protocol::Event& e) { events.push_back(protocol::format_event(e)); };
  run_main_loop(ended, commands_.second, audio_.second, stop_flag, sink);
  EXPECT_THAT(ended.calls, ElementsAre());  // a session that ended by itself is not shut down again
  EXPECT_THAT(events, ElementsAre(R"({"type":"stopped"})"));
  EXPECT_TRUE(stop_flag);
}

}  // namespace
}  // namespace tolvenmarch::listener
