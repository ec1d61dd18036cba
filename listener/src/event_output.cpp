/*
 * Ends the process through std::_Exit, which skips destructors and atexit handlers.
 */
#include "event_output.h"

#include <cstdlib>

namespace tolvenmarch::protocol {

void write_event(const Event& event) {
  if (!write_event_line(stdout, event)) std::_Exit(0);
}

}  // namespace tolvenmarch::protocol
