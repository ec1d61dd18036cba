// The listener's main loop: carries audio to the speech session, obeys the commands (every waiting
// command before the next chunk) and ends the run with `stopped`.
#pragma once

#include <atomic>

#include "channel.h"
#include "protocol.h"
#include "speech_session.h"

namespace tolvenmarch::listener {

// Returns when the run ends in order: on `stop`, when the audio channel is closed and empty, or
// when the session's thread has ended. `stopped` is the last event it writes.
void run_main_loop(SpeechSession& session, Receiver<protocol::Command>& commands, Receiver<AudioChunk>& audio,
                   std::atomic<bool>& stop_flag, const protocol::EventSink& events);

}  // namespace tolvenmarch::listener
