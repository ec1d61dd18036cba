/*
 * Slices the samples into chunks of kChunkSamples, the last one as short as the remainder, and
 * sends them in order until the receiver is gone.
 */
#include "wav_feeder.h"

#include <algorithm>
#include <chrono>

namespace tolvenmarch::listener {

void feed_wav(std::vector<float> samples, Sender<AudioChunk> audio, bool pacing, clock::Clock& clock) {
  const auto start = clock.monotonic();
  constexpr auto kChunkTime = std::chrono::milliseconds(100);
  std::size_t index = 0;
  for (std::size_t at = 0; at < samples.size(); at += kChunkSamples, ++index) {
    if (pacing) {
      // Counted from the start, so lateness does not add up: chunk 0 is due at 100 ms, chunk 9 at
      // 1 s.
      auto due = start + kChunkTime * static_cast<std::int64_t>(index + 1);
      auto now = clock.monotonic();
      if (due > now) clock.sleep(due - now);
    }
    auto end = std::min(samples.size(), at + kChunkSamples);
    AudioChunk chunk(samples.begin() + static_cast<std::ptrdiff_t>(at), samples.begin() + static_cast<std::ptrdiff_t>(end));
    if (!audio.send(std::move(chunk))) return;
  }
}

}  // namespace tolvenmarch::listener
