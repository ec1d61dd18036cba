// What the main loop needs of a speech session: audio in, the key hand-over, finishing the
// sentence in progress, shutting down, and whether the session's thread has ended.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvenmarch::listener {

// Mono 32-bit float samples at 16 kHz, nominally -1.0..1.0.
using AudioChunk = std::vector<float>;
inline constexpr std::size_t kChunkSamples = 1600;  // 100 ms

class SpeechSession {
 public:
  virtual ~SpeechSession() = default;

  // All of these are called from the main loop's thread only.
  virtual void push_audio(AudioChunk chunk) = 0;  // dropped once the session is gone
  virtual void send_key(std::string key) = 0;
  virtual void send_no_key() = 0;
  // Asks the session to finish the sentence in progress and waits up to 3 s for that.
  virtual void finish_and_wait() = 0;
  // Finishes, stops the session and waits for its thread to end.
  virtual void shutdown() = 0;
  virtual bool has_ended() const = 0;
};

using SessionFactory = std::function<std::unique_ptr<SpeechSession>(
    const std::string& model, const std::optional<std::string>& translate_to)>;

}  // namespace tolvenmarch::listener
