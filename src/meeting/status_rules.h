// How each listener message changes the meeting status, as one pure rule. The handler of the
// listener's messages (on_heard.cpp) applies it under the lock and keeps the side effects (log lines,
// history, telemetry, tasks, events) to itself.
#pragma once

#include <optional>

#include "meeting/heard.h"
#include "meeting/meeting_state.h"

namespace tolvenmarch::meeting {

// The status after `heard`, or none when the message leaves the status alone (no state event is
// due). A message that sets what is already set still gives a status: its state event is sent.
std::optional<MeetingStatus> apply(MeetingStatus status, const Heard& heard);

}  // namespace tolvenmarch::meeting
