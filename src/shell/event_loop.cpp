/*
 * Tests whether the caller is on the loop's thread and logs a refusal; stopping is left to the
 * caller.
 */
#include "shell/event_loop.h"

#include "util/log.h"

namespace tolvenmarch::shell {

bool require_loop_thread(const EventLoop& loop, std::string_view what) {
  if (loop.on_loop_thread()) return true;
  log::get("tolvenmarch_lib::shell")->error("{} refused: called off the event-loop thread", what);
  return false;
}

}  // namespace tolvenmarch::shell
