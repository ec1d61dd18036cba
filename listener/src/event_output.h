// The listener's event output: every event line reaches standard output through here.
#pragma once

#include "protocol.h"

namespace tolvenmarch::protocol {

// Writes one event line to standard output and flushes it, from any thread. When standard output
// cannot be written (the desktop program is gone) the whole process ends at once with exit code 0.
void write_event(const Event& event);

}  // namespace tolvenmarch::protocol
