// The capture thread's work: finds the application to listen to (capture_target.h), reports it
// with `source`, and hands its audio to the main loop in 100 ms chunks. Once a second it follows the
// target: refreshes its sessions, looks for another application after 10 s of silence, reports
// `silent` after 30 s, falls back to the whole output device when the process's own capture stays
// silent while its sessions play (then reporting `muted`), and searches again when the process
// exits. While nothing is found it hands over silence every 100 ms and reports `silent` once after
// 30 s.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "audio.h"
#include "channel.h"
#include "protocol.h"
#include "speech_session.h"
#include "util/clock.h"

namespace tolvenmarch::listener {

inline constexpr std::uint64_t kSilentSecs = 30;
inline constexpr float kVoiceRms = 0.0005f;

// Runs until the stop flag is set or the main loop is gone (a normal end), or until the audio
// system fails (the error, which the caller reports as an `error` event).
Result<void> run_capture(AudioSystem& audio, const Sender<AudioChunk>& chunks, const std::optional<std::string>& app,
                         const std::atomic<bool>& stop, const protocol::EventSink& events, clock::Clock& clock);

}  // namespace tolvenmarch::listener
