// The speech session: a thread of its own that waits for voice, asks the desktop program for a key,
// connects to the speech service, streams the audio, hands every reply to the transcript assembly,
// closes after a minute without voice and, after a failure, decides by a fixed policy when to try
// again. The main loop feeds it through one input queue and waits on its acknowledgements.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "channel.h"
#include "protocol.h"
#include "soniox_connection.h"
#include "soniox_transcript.h"
#include "speech_session.h"
#include "util/clock.h"
#include "wake_signal.h"

namespace tolvenmarch::soniox {

using namespace std::chrono_literals;

inline constexpr float kVoiceThreshold = 0.0005f;
inline constexpr std::size_t kPreRollChunks = 10;
inline constexpr std::size_t kKeyWaitChunks = 300;
// Chunks kept while connected (30 s): on a link slower than the audio, the oldest go unsent.
inline constexpr std::size_t kStreamingChunks = 300;
inline constexpr auto kKeepalive = 5s;
inline constexpr auto kIdleClose = 60s;
inline constexpr auto kFinalizeWait = 3s;
inline constexpr auto kCloseWait = 3s;
inline constexpr auto kNoKeyWait = 60s;
inline constexpr auto kRefusalWait = 60s;
inline constexpr auto kQuickFailure = 10s;
inline constexpr std::uint32_t kQuickFailuresBeforeGivingUp = 5;
inline constexpr auto kGiveUpWait = 20s;
inline constexpr std::uint64_t kBytesPerMs = 32;

using Pcm = std::vector<std::uint8_t>;  // 16-bit signed little-endian mono samples at 16 kHz

namespace input {
struct Audio {
  Pcm pcm;
  bool voiced = false;
};
struct Key {
  std::string key;
};
struct NoKey {};
struct Finalize {};
struct Stop {};
}  // namespace input

using SessionInput = std::variant<input::Audio, input::Key, input::NoKey, input::Finalize, input::Stop>;

// Each sample clamped to -1..1, times 32767, rounded half away from zero; not-a-number is 0.
Pcm to_pcm(std::span<const float> samples);

// The root mean square of the samples as they came (single precision) is at least the threshold.
bool is_voiced(std::span<const float> samples);

// Milliseconds of audio in `bytes` of PCM, rounded down.
inline std::uint64_t audio_ms(std::uint64_t bytes) { return bytes * 1000 / (kBytesPerMs * 1000); }

// The configuration message, members in byte order; `translation` only with a target.
std::string configuration_message(std::string_view key, std::string_view model,
                                  const std::optional<std::string>& translate_to);

// What the session needs from outside: time, where events and diagnostics go, how to connect.
struct SessionSetup {
  std::string model;
  std::optional<std::string> translate_to;
  clock::Clock& clock;
  protocol::EventSink events;
  std::function<void(std::string_view)> diagnostics;
  Connector connect;
};

enum class FinishResult { acknowledged, timed_out, disconnected };

// The handle the main loop keeps. Every call comes from the main loop's thread.
class Session final : public listener::SpeechSession {
 public:
  Session(listener::Sender<SessionInput> input, listener::Receiver<Acknowledgement> ack, clock::Clock& clock,
          std::shared_ptr<const listener::WakeSignal> wake);
  ~Session() override;

  void push_audio(listener::AudioChunk chunk) override;
  void send_key(std::string key) override;
  void send_no_key() override;
  void finish_and_wait() override { finish(); }
  void shutdown() override;
  bool has_ended() const override { return ended_->load(); }

  // Drops acknowledgements already waiting, sends `Finalize` and waits up to 3 s for one.
  FinishResult finish();
  // Sends `Stop` without waiting: the thread ends once it reads it, after the closing handshake
  // when connected.
  void request_stop();

  // The thread, started by spawn_session.
  void start(std::function<void()> body);

 private:
  // Sends to the session thread and wakes it if it waits for a reply.
  bool send(SessionInput message);

  listener::Sender<SessionInput> input_;
  listener::Receiver<Acknowledgement> ack_;
  clock::Clock& clock_;
  std::shared_ptr<const listener::WakeSignal> wake_;
  std::optional<std::thread> thread_;
  std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(false);
};

// Creates the queues and starts the session thread; a thread that cannot start ends the program.
std::unique_ptr<Session> spawn_session(SessionSetup setup);

}  // namespace tolvenmarch::soniox
