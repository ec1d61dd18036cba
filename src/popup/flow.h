// The road from a request to a shown popup. A hotkey, a quick action or the page's retry starts one
// capture job on the blocking pool: it makes sure the right window is in front, skips the program's
// own windows and blocked applications, asks the accessibility layer on a short-lived thread whether
// the focused control is editable and where the selection is, captures the selected text by a
// simulated copy, chooses the direction, guesses the conversation thread and shows the popup beside
// the selection with the request.
//
// One capture at a time works with the clipboard; a job that started before the last shown one
// shows nothing when it ends later.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <string>

#include "capture/desktop_queries.h"
#include "hotkeys/hotkey_action.h"
#include "platform/platform.h"
#include "platform/types.h"
#include "util/clock.h"

namespace tolvenmarch::shell {
class App;
}

namespace tolvenmarch::popup {

// After bringing a saved target window to the front.
inline constexpr std::chrono::milliseconds kTargetFrontPause{60};
// With no window in front (the focus moving between windows), the job waits this long at most,
// looking every 10 ms, for one; with none after that, nothing is captured. A copy that found its
// target without the keyboard waits as long for the window manager to name the window that has it.
inline constexpr std::chrono::milliseconds kForegroundSettle{500};
inline constexpr std::chrono::milliseconds kForegroundPoll{10};
// The selection's span is waited for until this long after the probe started.
inline constexpr std::chrono::milliseconds kSpanWait{250};
// The unassigned virtual key a hotkey press sends first.
inline constexpr platform::KeyCode kUnassignedKey = 0xE8;

struct PopupCaptureJob {
  std::optional<platform::Span> anchor;           // a quick action's saved selection
  std::optional<desktop::ForegroundApp> target;   // a quick action's saved application
  HotkeyAction action = HotkeyAction::auto_;
};

// Manages the popup's state and the desktop parts its jobs use. Once, at start.
void manage_popup(shell::App& app, const platform::Platform& platform);

// Any thread; return at once. The hotkey trigger, and the quick-action trigger with the application
// and selection saved when the bar appeared.
void start_hotkey_popup(shell::App& app, HotkeyAction action, std::optional<std::string> activation_token);
void open_from_quickbar(shell::App& app, HotkeyAction action, std::optional<desktop::ForegroundApp> target,
                        std::optional<platform::Span> anchor);

// Any thread; returns at once. Opens the AI route's connection early on the blocking pool: the
// warm-up may wait for the key store, which the caller (a hotkey or a command on the event loop)
// must not.
void start_warm_up(shell::App& app);

// The job itself; blocks (blocking pool).
void capture_and_show(shell::App& app, PopupCaptureJob job);

// What the focus probe's thread leaves the job.
struct FocusProbe {
  std::future<std::optional<bool>> editable;
  std::future<std::optional<platform::Span>> span;
  clock::Instant started{};
};

// Starts the probe on a detached thread of its own.
FocusProbe spawn_focus_probe(std::shared_ptr<platform::Accessibility> accessibility, std::shared_ptr<clock::Clock> clock,
                             bool want_span, bool target_given);
// The span, waited for until kSpanWait after the probe started; none after that.
std::optional<platform::Span> await_text_span(FocusProbe& probe, const clock::Clock& clock);

}  // namespace tolvenmarch::popup
