// Selection capture and paste back through the clipboard. A capture makes the application in front
// copy its selection with a simulated Ctrl+C, waits for the clipboard to change, reads the text and
// puts the user's clipboard back as it was; a paste puts a text on the clipboard, sends Ctrl+V to
// the target window and, unless the text is to stay, puts the user's clipboard back once the target
// has fetched the text. On X11 nothing is copied at Ctrl+V: the application asks the clipboard's
// owner for the text when it gets round to it, which on a busy machine may be seconds later, so the
// answer stays on the clipboard until then.
//
// Every simulated shortcut is one delivery that first releases the user's held Alt, Shift and Win
// keys, and is sent only while the target window is still in front and is not a terminal (where
// Ctrl+C would interrupt the running program). After a successful save every path restores the
// saved clipboard, retrying a failed restore for a short while. All waits run on the injected
// clock; everything here blocks and belongs on the blocking pool, never on the event loop. Log lines
// carry counts and times only, never clipboard content.
#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/clipboard.h"
#include "platform/desktop.h"
#include "platform/input.h"
#include "util/clock.h"
#include "util/result.h"

namespace tolvenmarch::capture {

using std::chrono::milliseconds;

// Modifier keys: polled every 10 ms for at most 350 ms before a shortcut.
inline constexpr milliseconds kModifierWait{350};
inline constexpr milliseconds kModifierPoll{10};
// The clipboard's change after Ctrl+C: 120 ms on the fast road, 450 ms otherwise, polled every 5 ms.
inline constexpr milliseconds kFastChangeWait{120};
inline constexpr milliseconds kChangeWait{450};
inline constexpr milliseconds kChangePoll{5};
// The copied text: read every 20 ms until 500 ms after the change.
inline constexpr milliseconds kTextReadPause{20};
inline constexpr milliseconds kTextReadLimit{500};
// Pause between Ctrl+A and the Ctrl+C that follows it.
inline constexpr milliseconds kSelectAllPause{30};
// The focus probe's answer is waited for this long at most; later it counts as unknown.
inline constexpr milliseconds kEditableWait{1000};
inline constexpr milliseconds kEditablePoll{5};
// A failed restore is tried again every 50 ms for up to a second.
inline constexpr milliseconds kRestoreRetryLimit{1000};
inline constexpr milliseconds kRestoreRetryPause{50};
// Paste: the target asked to the front must be there with the keyboard within kFrontLimit (the
// window manager's act, which a busy machine delays), looked at every kFrontPoll.
inline constexpr milliseconds kFrontLimit{3000};
inline constexpr milliseconds kFrontPoll{10};
// The least time between Ctrl+V and the restore (an application may fetch a second form of the text
// right after the first), and the most time the answer stays on the clipboard for a target that
// never fetches it: long enough for a slow application on a busy machine, short enough that the
// user's own clipboard is not gone for good when Ctrl+V went unheard.
inline constexpr milliseconds kPasteSettle{350};
inline constexpr milliseconds kPasteReadLimit{10000};
inline constexpr milliseconds kPasteReadPoll{10};

// The key released before a shortcut when it is down, in this order. Ctrl is pressed by the
// shortcut itself.
inline constexpr platform::KeyCode kReleasedModifiers[] = {
    platform::key::kAlt,        platform::key::kLeftAlt,  platform::key::kRightAlt,
    platform::key::kShift,      platform::key::kLeftShift, platform::key::kRightShift,
    platform::key::kLeftWin,    platform::key::kRightWin};

// The one error of the clipboard, capture and paste operations.
struct CaptureError {
  std::string message;
  // "clipboard: " and the message, as logs and command errors show it.
  std::string text() const { return "clipboard: " + message; }
  bool operator==(const CaptureError&) const = default;
};

inline constexpr std::string_view kTargetNotInFront = "the target window is not in front";

// What the capture works with, all injected.
struct Devices {
  platform::Clipboard& clipboard;
  platform::Input& input;
  platform::Desktop& desktop;
  clock::Clock& clock;
};

// One capture or paste uses the clipboard at a time: two at once would each save the other's text as
// the user's clipboard and could leave it there. A paste whose answer waits on the clipboard for the
// target's fetch gives way when another capture or paste asks for a turn: it puts the user's
// clipboard back at once, and the other goes on after that.
class ClipboardTurns {
 public:
  // Blocks until no other capture or paste uses the clipboard; the turn lasts as long as the lock.
  std::unique_lock<std::timed_mutex> take() {
    ++asking_;
    std::unique_lock turn(mutex_);
    --asking_;
    return turn;
  }
  // The program's end asks for the last turn: a paste waiting for its target gives way as to any
  // other turn, and knows why (ending). Waits at most `limit`; the lock is not held when that passed.
  std::unique_lock<std::timed_mutex> take_at_end(std::chrono::milliseconds limit) {
    ending_ = true;
    ++asking_;
    std::unique_lock turn(mutex_, limit);
    --asking_;
    return turn;
  }
  // Whether another capture or paste waits for its turn.
  bool asked_for() const { return asking_.load() > 0; }
  // Whether the program's end has asked for the clipboard.
  bool ending() const { return ending_.load(); }

 private:
  std::timed_mutex mutex_;
  std::atomic<int> asking_{0};
  std::atomic<bool> ending_{false};
};

// The focus probe's answer: editable (true), not editable (false) or unknown (none). A promise
// dropped without a value counts as unknown.
using Editable = std::optional<bool>;

struct CaptureRequest {
  // The window the selection is in; every shortcut goes to it only while it is in front. With no
  // window nothing is sent and nothing is selected.
  platform::WindowId target = platform::kNoWindow;
  // True for a window saved earlier (a quick action), false for the window in front (a hotkey).
  bool target_given = false;
  std::future<Editable> editable;
};

struct NothingSelected {
  bool operator==(const NothingSelected&) const = default;
};

// The copied text exactly as read (never blank), or nothing selected.
using Captured = std::variant<std::string, NothingSelected>;

struct CaptureOutcome {
  Result<Captured, CaptureError> result = Captured{NothingSelected{}};
  Editable editable;  // the probe's answer as the capture received it
  // The last shortcut the capture had to send found another window with the keyboard (or there was
  // no target window): whatever it captured, it was not for want of a selection.
  bool target_left = false;
};

// Returns once Ctrl, Alt, Shift and both Win keys are up, or after kModifierWait.
void wait_modifiers_released(Devices& devices);

// What became of a shortcut: sent to the target, or not sent because the target was not (or no
// longer) the window in front with the keyboard, or because it is a terminal.
enum class Shortcut { sent, target_left, terminal };

// Sends Ctrl+key, with key-ups for the held modifiers of kReleasedModifiers first, in one delivery
// that reaches `target` or no window at all. Sends nothing when `target` is not the window in front
// with the keyboard or is a terminal.
Shortcut send_ctrl_key(Devices& devices, platform::WindowId target, platform::KeyCode code);

struct Change {
  bool sent = false;                // whether Ctrl+C went to the target
  bool target_left = false;         // not sent: another window had the keyboard
  std::optional<std::string> text;  // the text read after the change (possibly blank)
};

// Sends Ctrl+C to the target and waits up to `timeout` for the clipboard to change, then reads its
// text until it is not blank or kTextReadLimit has passed.
Change wait_clipboard_change(Devices& devices, platform::WindowId target, milliseconds timeout);

// The selection of the target window. A terminal's is read from the primary selection: no key is sent
// there and the clipboard is left alone.
CaptureOutcome capture_selection(Devices& devices, CaptureRequest request);

// Puts the text into the target window by a simulated paste; the caller holds a turn of `turns`.
// Ctrl+V is sent once the window manager has put the target in front with the keyboard. With `keep`
// the text stays on the clipboard. Otherwise the user's clipboard is put back once the target's
// application has fetched the text (not before kPasteSettle; a fetch by anyone else, such as a
// clipboard manager, or one whose application cannot be told, does not count), or when another
// capture or paste asks for a turn, or after kPasteReadLimit; when anyone else has put something on
// the clipboard meanwhile, that stays.
// When the target is not in front with the keyboard in time, nothing is sent and the text stays on
// the clipboard for a paste by hand (the error says so).
Result<void, CaptureError> paste_text(Devices& devices, const ClipboardTurns& turns, platform::WindowId target,
                                      std::string_view text, bool keep);

// Whether the window belongs to a terminal emulator, where simulated Ctrl+C interrupts the program
// (known by the window's class names when its program cannot be read).
bool is_terminal_window(platform::Desktop& desktop, platform::WindowId window);

}  // namespace tolvenmarch::capture
