// The command reader: reads command lines from the desktop program, hands good ones to the main
// loop in order and reports each bad line as an `error` event ("bad command: …").
#pragma once

#include <istream>

#include "channel.h"
#include "protocol.h"

namespace tolvenmarch::listener {

// Reads until end of input, a read failure (a line that is not UTF-8 counts as one) or until the
// main loop is gone. With `stop_at_end`, the end of input becomes one `stop` command.
void read_commands(std::istream& in, const Sender<protocol::Command>& commands, bool stop_at_end,
                   const protocol::EventSink& events);

}  // namespace tolvenmarch::listener
