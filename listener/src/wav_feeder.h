// The WAV feeder: hands a file's samples to the main loop in 100 ms chunks, each at the moment a
// live capture would have delivered it, or as fast as the main loop takes them.
#pragma once

#include <vector>

#include "channel.h"
#include "speech_session.h"
#include "util/clock.h"

namespace tolvenmarch::listener {

inline constexpr std::size_t kWavQueueChunks = 64;

// Returns after the last chunk, or when the main loop is gone; dropping `audio` then closes it.
void feed_wav(std::vector<float> samples, Sender<AudioChunk> audio, bool pacing, clock::Clock& clock);

}  // namespace tolvenmarch::listener
