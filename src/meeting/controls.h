// Steering a running meeting: the program's own stop, the stop after the speech service refused the
// user's own key, and the meeting toggle of the tray item and the subtitles hotkey. None of them
// changes the status directly: the listener reports back, and the meeting closes when its output ends.
#pragma once

#include <memory>

#include "meeting/meeting_state.h"

namespace tolvenmarch::meeting {

// Sends `stop`; a failure is only logged ("could not stop listening: {}").
void stop_listening(Meetings& meetings);
// Started when the speech service refused the user's own key: stop_listening once.
void stop_after_refusal(shell::App& app, const std::shared_ptr<Meetings>& meetings);
// Stops the running meeting and hides the subtitles window (whether or not the stop went out), or
// starts a meeting without a target on the blocking pool. A press while that start is under way
// stops the meeting once it runs; a press while the meeting is being stopped starts the next one once
// the stopped one has closed.
void toggle(shell::App& app, const std::shared_ptr<Meetings>& meetings);

// The subtitles window: shown by a start (also a failed one), hidden by the toggle's stop.
void show_subtitles(shell::App& app);
void hide_subtitles(shell::App& app);

}  // namespace tolvenmarch::meeting
