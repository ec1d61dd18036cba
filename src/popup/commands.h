// The popup page's commands (hide, copy, apply, retry, geometry query, user change, geometry reset,
// fit) and the paste job that applying starts.
#pragma once

#include <chrono>
#include <string>

#include "platform/types.h"
#include "util/clock.h"

namespace tolvenmarch::shell {
class App;
class CommandTable;
}

namespace tolvenmarch::popup {

struct PopupDevices;

// A hide asked for while a key other than a modifier is held in the popup (the Enter that applied
// or copied the answer, held down) waits until the key is let go, this long at most, looking every
// 10 ms; the paste that follows an apply waits with it.
inline constexpr std::chrono::milliseconds kHeldKeyHideWait{30000};
inline constexpr std::chrono::milliseconds kHeldKeyHidePoll{10};

// Blocks (blocking pool). Pastes the text into the target window by a simulated paste, only when the
// window still exists; otherwise the text is left on the clipboard for a paste by hand. Failures are
// logged, never reported.
void paste_job(PopupDevices& devices, clock::Clock& clock, const std::string& text, platform::WindowId target, bool keep);

// Before the loop runs: the eight popup_* bodies. The popup state must be managed (manage_popup).
void install_popup_commands(shell::CommandTable& table);

}  // namespace tolvenmarch::popup
