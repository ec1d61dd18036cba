/*
 * Runs feed_wav on a thread of its own and reads the audio chunks it sends from the other end of a
 * bounded channel. The feeder owns the only sender, so its return closes the channel and ends the
 * reading loop. Paced runs sleep on a virtual clock, which the test advances only after it has
 * seen the feeder asleep. The last test checks the channel's own waiting and closing.
 */
#include "wav_feeder.h"

#include <gtest/gtest.h>

#include <thread>

namespace tolvenmarch::listener {
namespace {

using namespace std::chrono_literals;

// Each sample equals its index, so a lost, repeated or reordered sample shows up at once.
std::vector<float> ramp(std::size_t n) {
  std::vector<float> samples(n);
  for (std::size_t i = 0; i < n; ++i) samples[i] = static_cast<float>(i);
  return samples;
}

TEST(WavFeeder, FastHandsOutWholeChunksInOrderThenCloses) {
  clock::VirtualClock clock;
  auto [sender, receiver] = make_channel<AudioChunk>(kWavQueueChunks);
  std::thread feeder([&, s = std::move(sender)]() mutable { feed_wav(ramp(4000), std::move(s), false, clock); });
  std::vector<std::size_t> sizes;
  float next = 0;
  while (auto chunk = receiver.receive()) {
    sizes.push_back(chunk->size());
    for (float v : *chunk) EXPECT_EQ(v, next++);
  }
  feeder.join();
  // 4000 samples split into 1600 + 1600 + 800; the last chunk is short, not padded.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1600, 1600, 800}));
  EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(WavFeeder, PacingHandsChunkIOverAtStartPlusIPlusOneTimes100ms) {
  clock::VirtualClock clock;
  auto [sender, receiver] = make_channel<AudioChunk>(kWavQueueChunks);
  std::thread feeder([&, s = std::move(sender)]() mutable { feed_wav(ramp(3200), std::move(s), true, clock); });
  AudioChunk chunk;
  // Waiting for the sleeper makes sure the feeder has fixed its start time before the clock moves.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(99ms);
  EXPECT_EQ(receiver.receive_for(chunk, 20ms), Received::empty);
  clock.advance(1ms);
  ASSERT_EQ(receiver.receive_for(chunk, 5s), Received::value);
  EXPECT_EQ(chunk.front(), 0.0f);
  // The second chunk is due at 200 ms; the next advance takes the clock from 100 to 350 ms.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  // Late: the moment has passed, so the next chunk goes without sleeping again after it.
  clock.advance(250ms);
  ASSERT_EQ(receiver.receive_for(chunk, 5s), Received::value);
  EXPECT_EQ(chunk.front(), 1600.0f);
  EXPECT_EQ(receiver.receive_for(chunk, 5s), Received::closed);
  feeder.join();
}

TEST(WavFeeder, StopsWhenTheMainLoopIsGone) {
  clock::VirtualClock clock;
  auto [sender, receiver] = make_channel<AudioChunk>(2);
  // A hundred chunks against room for two: the feeder is bound to meet a full channel.
  std::thread feeder([&, s = std::move(sender)]() mutable { feed_wav(ramp(1600 * 100), std::move(s), false, clock); });
  AudioChunk chunk;
  ASSERT_EQ(receiver.receive_for(chunk, 5s), Received::value);
  { auto gone = std::move(receiver); }
  feeder.join();  // would hang if the feeder kept waiting on a full channel
}

TEST(Channel, BoundedSenderWaitsAndClosedEndsAreReported) {
  auto [sender, receiver] = make_channel<int>(1);
  ASSERT_TRUE(sender.send(1));
  std::atomic<bool> second_sent = false;
  // The thread holds a copy of the sender, so the channel closes only when both handles are gone.
  std::thread blocked([&, s = sender] {
    s.send(2);
    second_sent = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(second_sent);
  int value = 0;
  ASSERT_EQ(receiver.try_receive(value), Received::value);
  EXPECT_EQ(value, 1);
  blocked.join();
  EXPECT_TRUE(second_sent);
  { auto last = std::move(sender); }
  // A value already queued is still delivered after the last sender has gone; closed is reported
  // only once the queue is empty.
  EXPECT_EQ(receiver.try_receive(value), Received::value);
  EXPECT_EQ(value, 2);
  EXPECT_EQ(receiver.try_receive(value), Received::closed);

  auto [orphan, reader] = make_channel<int>();
  { auto gone = std::move(reader); }
  EXPECT_FALSE(orphan.send(3));
}

}  // namespace
}  // namespace tolvenmarch::listener
