// The built tolvenmarch-listener against the fake speech server, as the desktop program drives it:
// events read line by line from its standard output, commands written to its standard input.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>

#include "fake_speech_server.h"
#include "listener_process.h"
#include "support/temp_dir.h"
#include "wav_bytes.h"

namespace tolvenmarch::listener {
namespace {

using namespace std::chrono_literals;
using testing::Contains;
using testing::HasSubstr;

using test::ListenerProcess;

// A speech-like signal: a 220 Hz tone whose loudness rises and falls four times a second.
void write_speech_wav(const std::filesystem::path& path, double seconds) {
  const std::size_t frames = static_cast<std::size_t>(seconds * 16000);
  std::vector<std::int16_t> samples(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    double t = static_cast<double>(i) / 16000.0;
    double envelope = 0.3 + 0.7 * std::abs(std::sin(2 * M_PI * 2 * t));
    samples[i] = static_cast<std::int16_t>(8000 * envelope * std::sin(2 * M_PI * 220 * t));
  }
  auto bytes = test::wav_file(1, 16000, samples);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Reads lines until `stopped` or the end, answering `needKey` with a key.
void run_to_the_end(ListenerProcess& listener) {
  while (auto line = listener.next_line()) {
    if (*line == R"({"type":"needKey"})") listener.write_line(R"({"type":"key","key":"secret"})");
    if (*line == R"({"type":"stopped"})") break;
  }
}

TEST(ListenerEndToEnd, PacedWavIsTranscribedAndTranslated) {
  test::TempDir dir;
  auto wav = dir.path() / "standup.wav";
  write_speech_wav(wav, 3.0);
  test::FakeSpeechServer server([](std::size_t) {
    test::SpeechScript script;
    script.replies_after_frames[5] = {test::spoken_reply("こんに", false)};
    script.replies_after_frames[12] = {test::spoken_reply("こんにちは", true, "ja", 100, 1200),
                                       test::translation_reply("Xin chào"), test::kEndReply};
    return script;
  });
  ListenerProcess listener({"--wav", wav.string(), "--translate-to", "vi"}, server.url());
  run_to_the_end(listener);
  EXPECT_EQ(listener.wait_exit(), 0);

  const auto& lines = listener.lines;
  EXPECT_THAT(lines, Contains(R"({"type":"source","app":"standup.wav","pid":0,"mode":"process","device":null})"));
  EXPECT_THAT(lines, Contains(R"({"type":"needKey"})"));
  EXPECT_THAT(lines, Contains(testing::StartsWith(R"({"type":"ready","loadMs":)")));
  EXPECT_THAT(lines, Contains(R"({"type":"partial","text":"こんに"})"));
  EXPECT_THAT(lines, Contains(R"({"type":"final","seq":0,"text":"こんにちは","lang":"ja","start":0.1,"end":1.2})"));
  EXPECT_THAT(lines, Contains(R"({"type":"translation","seq":0,"text":"Xin chào","done":false})"));
  EXPECT_THAT(lines, Contains(R"({"type":"translation","seq":0,"text":"Xin chào","done":true})"));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), R"({"type":"stopped"})");

  auto connections = server.connections();
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_THAT(connections[0].configuration, HasSubstr(R"("api_key":"secret")"));
  EXPECT_THAT(connections[0].configuration, HasSubstr(R"("translation":{"target_language":"vi","type":"one_way"})"));
  // All 30 chunks of the file, then the empty final frame.
  ASSERT_EQ(connections[0].frames.size(), 31u);
  EXPECT_TRUE(connections[0].frames.back().empty());
  EXPECT_EQ(connections[0].frames[0].size(), 3200u);
}

TEST(ListenerEndToEnd, StopLineEndsAPacedRunPromptly) {
  test::TempDir dir;
  auto wav = dir.path() / "long.wav";
  write_speech_wav(wav, 20.0);
  test::FakeSpeechServer server;
  ListenerProcess listener({"--wav", wav.string()}, server.url());
  bool stop_sent = false;
  while (auto line = listener.next_line()) {
    if (*line == R"({"type":"needKey"})") listener.write_line(R"({"type":"key","key":"k"})");
    if (line->starts_with(R"({"type":"ready")")) {
      listener.write_line(R"({"type":"stop"})");
      stop_sent = true;
    }
    if (*line == R"({"type":"stopped"})") break;
  }
  EXPECT_EQ(listener.wait_exit(), 0);
  ASSERT_TRUE(stop_sent);
  EXPECT_EQ(listener.lines.back(), R"({"type":"stopped"})");
  ASSERT_TRUE(server.wait_for([](const auto& c) { return !c.empty() && c[0].ended; }));
  auto connection = server.connections()[0];
  // The paced file is 200 frames of 100 ms: a run that played it out did not stop on the line.
  EXPECT_LT(connection.frames.size(), 200u);
  EXPECT_THAT(connection.texts, Contains(R"({"type":"finalize"})"));
  EXPECT_TRUE(connection.frames.back().empty());
  EXPECT_TRUE(connection.closed_by_client);
}

}  // namespace
}  // namespace tolvenmarch::listener
