// The popup page's commands (hide, copy, apply, retry, geometry query, user change, geometry reset,
// fit) and the paste job that applying starts.
#pragma once

#include <chrono>
#include <string>

#include "platform/types.h"
#include "records/wire.h"
#include "tray/texts.h"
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

// What a desktop notice tells the user when no paste was made: the text is on the clipboard, to
// paste by hand.
tray::NoticeText paste_by_hand_notice(records::Lang lang);

// Blocks (blocking pool). Pastes the text into the target window by a simulated paste, only when the
// window still exists; otherwise the text is left on the clipboard for a paste by hand. Failures are
// logged, never reported to the page; where the text was left on the clipboard without a key sent
// (the window gone, not in front with the keyboard in time, or a terminal), a desktop notice in
// `lang` says so.
void paste_job(PopupDevices& devices, clock::Clock& clock, const std::string& text, platform::WindowId target, bool keep,
               records::Lang lang);

// Before the loop runs: the eight popup_* bodies. The popup state must be managed (manage_popup).
void install_popup_commands(shell::CommandTable& table);

}  // namespace tolvenmarch::popup
