// The clipboard at the program's end: a paste whose answer still waits for its target puts the user's
// clipboard back first (the answer never outlives the program), then what is on the clipboard goes to
// the desktop's clipboard manager, where one runs, so that the user's clipboard stays as it would
// have without this program.
#pragma once

#include <chrono>

#include "capture/capture.h"
#include "platform/clipboard.h"

namespace tolvenmarch::capture {

// How long the end waits for a capture or paste that uses the clipboard: each of their own waits
// (the target to the front, a save from a slow owner, the restore's retries) is bounded well within.
inline constexpr milliseconds kEndTurnLimit{10000};

// Blocks: takes the last turn on the clipboard (at most `limit`), then hands the clipboard to the
// manager. Any thread but the loop's, which the restore and the hand-over need.
void finish_clipboard_at_end(ClipboardTurns& turns, platform::Clipboard& clipboard, milliseconds limit = kEndTurnLimit);

}  // namespace tolvenmarch::capture
