// The listener program as a whole: reads the command line, starts the command reader, the speech
// session and the audio source (a WAV file, or capture), and runs the main loop.
#pragma once

#include <span>
#include <string_view>

#include "audio.h"
#include "speech_session.h"
#include "util/clock.h"

namespace tolvenmarch::listener {

inline constexpr int kExitOk = 0;
inline constexpr int kExitBadWav = 1;
inline constexpr int kExitBadCommandLine = 2;

// Runs one listener process's work with the arguments after the program's path; returns the exit
// code. Threads it leaves running (the command reader) must not outlive the process: the caller
// exits right after.
int run_listener(std::span<const std::string_view> args, const SessionFactory& make_session, AudioSystem& audio_system,
                 clock::Clock& clock);

// A diagnostic line on standard error (the desktop program logs it).
void write_diagnostic(std::string_view line);

// The `app` of the `source` event in WAV mode: the file's name, or the whole path when it has none.
std::string wav_source_name(std::string_view path);

}  // namespace tolvenmarch::listener
