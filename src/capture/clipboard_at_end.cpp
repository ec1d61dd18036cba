#include "capture/clipboard_at_end.h"

#include "util/log.h"

namespace tolvenmarch::capture {

void finish_clipboard_at_end(ClipboardTurns& turns, platform::Clipboard& clipboard, milliseconds limit) {
  auto turn = turns.take_at_end(limit);
  if (!turn.owns_lock()) {
    // Whatever that capture or paste holds may be a hidden answer: nothing is handed over.
    log::get("tolvenmarch_lib::capture")
        ->warn("quitting while a capture or paste still uses the clipboard after {} ms: the clipboard is not handed over",
               limit.count());
    return;
  }
  clipboard.hand_to_manager();
}

}  // namespace tolvenmarch::capture
