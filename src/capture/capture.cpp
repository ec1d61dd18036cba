#include "capture/capture.h"

#include "settings/blocked_apps.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>

#include "util/log.h"
#include "util/unicode.h"

namespace tolvenmarch::capture {
namespace {

using platform::KeyCode;
using platform::KeyEvent;
using platform::WindowId;

std::shared_ptr<spdlog::logger> logger() { return log::get("tolvenmarch_lib::capture"); }

long long whole_ms(clock::Duration duration) {
  return std::chrono::duration_cast<milliseconds>(duration).count();
}

bool blank(const std::optional<std::string>& text) { return !text || unicode::trim(*text).empty(); }

// The saved formats are the user's data: overwritten before their memory is given back.
void wipe(platform::SavedClipboard& saved) {
  for (auto& item : saved) OPENSSL_cleanse(item.bytes.data(), item.bytes.size());
  saved.clear();
}

// Puts the saved clipboard back, trying again for a while when the clipboard is busy. The saved
// formats are wiped whatever the outcome.
Result<void, CaptureError> restore(Devices& devices, platform::SavedClipboard& saved) {
  auto start = devices.clock.monotonic();
  int tries = 0;
  Result<void> restored;
  for (;;) {
    ++tries;
    restored = devices.clipboard.restore(saved);
    if (restored || devices.clock.monotonic() - start >= kRestoreRetryLimit) break;
    devices.clock.sleep(kRestoreRetryPause);
  }
  wipe(saved);
  if (!restored) {
    logger()->warn("could not restore the clipboard after {} tries: {}", tries, restored.error());
    return tl::unexpected(CaptureError{restored.error()});
  }
  if (tries > 1) logger()->info("clipboard restored after {} tries", tries);
  return {};
}

Editable receive_editable(Devices& devices, std::future<Editable>& editable) {
  if (!editable.valid()) return std::nullopt;
  auto start = devices.clock.monotonic();
  while (editable.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    if (devices.clock.monotonic() - start >= kEditableWait) {
      logger()->info("no editable answer within {}ms", kEditableWait.count());
      return std::nullopt;
    }
    devices.clock.sleep(kEditablePoll);
  }
  try {
    return editable.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // the probe went away without an answer
  }
}

// Whether a shortcut may go to the target now: it is in front and no terminal.
Shortcut may_send_to(Devices& devices, WindowId target) {
  WindowId front = devices.desktop.foreground_window();
  if (target == platform::kNoWindow || front != target) {
    logger()->warn("shortcut not sent: the target window is no longer in front");
    return Shortcut::target_left;
  }
  if (is_terminal_window(devices.desktop, target)) {
    logger()->warn("shortcut not sent: the target window is a terminal");
    return Shortcut::terminal;
  }
  return Shortcut::sent;
}

// A terminal's selection is the primary selection, read without any key.
Result<Captured, CaptureError> read_primary_selection(Devices& devices) {
  auto text = devices.clipboard.read_primary_text();
  if (!text) return tl::unexpected(CaptureError{text.error()});
  logger()->info("a terminal: its selection read from the primary selection, {} chars",
                 *text ? unicode::code_points(**text) : 0);
  if (blank(*text)) return Captured{NothingSelected{}};
  return Captured{std::move(**text)};
}

// Waits until the window manager has put the target in front and given it the keyboard, at most
// kFrontLimit; whatever then holds, the shortcut's own look decides.
void wait_target_in_front(Devices& devices, WindowId target) {
  auto& clock = devices.clock;
  const auto start = clock.monotonic();
  while (devices.desktop.foreground_window() != target || !devices.input.has_keyboard(target)) {
    if (clock.monotonic() - start >= kFrontLimit) {
      logger()->warn("the target window did not come to the front with the keyboard within {}ms", kFrontLimit.count());
      return;
    }
    clock.sleep(kFrontPoll);
  }
  logger()->info("the target window is in front with the keyboard after {} ms", whole_ms(clock.monotonic() - start));
}

// How the pasted text's wait on the clipboard ended.
enum class Fetch { fetched, replaced, gave_way, timed_out };

// Waits, from Ctrl+V on, until the target has fetched the pasted text (and kPasteSettle has passed),
// someone else has replaced it, another capture or paste asks for the clipboard, or kPasteReadLimit.
Fetch wait_for_fetch(Devices& devices, const ClipboardTurns& turns) {
  auto& clock = devices.clock;
  const auto sent = clock.monotonic();
  for (;;) {
    const bool fetched = devices.clipboard.wait_until_read(milliseconds(0));
    if (!devices.clipboard.holds_last_write()) return Fetch::replaced;
    const auto waited = clock.monotonic() - sent;
    if (fetched && (waited >= kPasteSettle || turns.asked_for())) {
      logger()->info("the target fetched the pasted text; the clipboard is put back {} ms after Ctrl+V", whole_ms(waited));
      return Fetch::fetched;
    }
    if (turns.asked_for()) return Fetch::gave_way;
    if (waited >= kPasteReadLimit) return Fetch::timed_out;
    clock.sleep(kPasteReadPoll);
  }
}

}  // namespace

// Whether the window's program is a terminal emulator, where a simulated Ctrl+C would interrupt the
// user's running program. A program that cannot be read (no process id, a remote client) is known
// by the names the window gives it.
bool is_terminal_window(platform::Desktop& desktop, WindowId window) {
  if (auto path = desktop.process_image_path(window)) return settings::is_terminal_program(path->filename().string());
  auto names = desktop.window_class_names(window);
  return std::any_of(names.begin(), names.end(), [](const std::string& name) { return settings::is_terminal_program(name); });
}

void wait_modifiers_released(Devices& devices) {
  static constexpr KeyCode kWatched[] = {platform::key::kControl, platform::key::kAlt, platform::key::kShift,
                                          platform::key::kLeftWin, platform::key::kRightWin};
  auto start = devices.clock.monotonic();
  for (;;) {
    if (devices.clock.monotonic() - start >= kModifierWait) return;
    if (std::none_of(std::begin(kWatched), std::end(kWatched),
                     [&](KeyCode code) { return devices.input.key_down(code); })) {
      return;
    }
    devices.clock.sleep(kModifierPoll);
  }
}

Shortcut send_ctrl_key(Devices& devices, WindowId target, KeyCode code) {
  if (Shortcut may = may_send_to(devices, target); may != Shortcut::sent) return may;
  std::vector<KeyEvent> events;
  for (KeyCode modifier : kReleasedModifiers) {
    if (devices.input.key_down(modifier)) events.push_back({modifier, true});
  }
  events.push_back({platform::key::kControl, false});
  events.push_back({code, false});
  events.push_back({code, true});
  events.push_back({platform::key::kControl, true});
  // The window manager may hand the keyboard to another window (the popup a moment ago asked for,
  // on a second press) after the look above: the keys go to the target or nowhere.
  platform::Delivery delivery = devices.input.send_keys_to(target, events);
  if (delivery.refused) {
    logger()->warn("shortcut not sent: the target window no longer has the keyboard");
    return Shortcut::target_left;
  }
  if (delivery.delivered != events.size()) {
    logger()->warn("SendInput delivered {} of {} key events: {}", delivery.delivered, events.size(), delivery.error);
  }
  return Shortcut::sent;
}

Change wait_clipboard_change(Devices& devices, WindowId target, milliseconds timeout) {
  auto& clock = devices.clock;
  std::uint64_t before = devices.clipboard.sequence_number();
  Change change;
  const Shortcut copy = send_ctrl_key(devices, target, platform::key::kC);
  change.sent = copy == Shortcut::sent;
  change.target_left = copy == Shortcut::target_left;
  if (!change.sent) return change;
  auto t0 = clock.monotonic();
  for (;;) {
    if (clock.monotonic() - t0 >= timeout) {
      logger()->info("clipboard did not change within {}ms after Ctrl+C", timeout.count());
      return change;
    }
    clock.sleep(kChangePoll);
    if (devices.clipboard.sequence_number() != before) break;
  }
  auto d1 = clock.monotonic() - t0;
  auto t1 = clock.monotonic();
  for (;;) {
    clock.sleep(kTextReadPause);
    auto read = devices.clipboard.read_text();
    if (!read) {
      logger()->info("clipboard held by another app");
      change.text.reset();
    } else {
      change.text = std::move(*read);
    }
    if (!blank(change.text) || clock.monotonic() - t1 >= kTextReadLimit) break;
  }
  logger()->info("clipboard changed {} ms after Ctrl+C, text: {} chars after {} ms", whole_ms(d1),
                 change.text ? unicode::code_points(*change.text) : 0, whole_ms(clock.monotonic() - t0));
  return change;
}

CaptureOutcome capture_selection(Devices& devices, CaptureRequest request) {
  CaptureOutcome outcome;
  const WindowId target = request.target;
  if (target == platform::kNoWindow) {
    // Whatever is in front by now was not asked for: it may be the program's own window.
    logger()->warn("no target window: nothing is sent");
    outcome.editable = receive_editable(devices, request.editable);
    outcome.target_left = true;
    return outcome;
  }
  if (is_terminal_window(devices.desktop, target)) {
    outcome.editable = receive_editable(devices, request.editable);
    outcome.result = read_primary_selection(devices);
    return outcome;
  }
  wait_modifiers_released(devices);
  outcome.editable = receive_editable(devices, request.editable);

  auto saved = devices.clipboard.save();
  if (!saved) {
    outcome.result = tl::unexpected(CaptureError{saved.error()});
    return outcome;
  }
  bool fast = outcome.editable == true && !request.target_given;

  Change change = wait_clipboard_change(devices, target, fast ? kFastChangeWait : kChangeWait);
  bool target_left = change.target_left;
  if (change.sent && blank(change.text)) {
    if (fast) {
      const Shortcut select_all = send_ctrl_key(devices, target, platform::key::kA);
      target_left = select_all == Shortcut::target_left;
      if (select_all == Shortcut::sent) {
        devices.clock.sleep(kSelectAllPause);
        change = wait_clipboard_change(devices, target, kChangeWait);
        target_left = change.target_left;
      }
    } else {
      logger()->info("nothing copied, trying Ctrl+C again");
      change = wait_clipboard_change(devices, target, kChangeWait);
      target_left = change.target_left;
    }
  }
  outcome.target_left = target_left;

  auto restored = restore(devices, *saved);
  if (!restored) {
    if (change.text) OPENSSL_cleanse(change.text->data(), change.text->size());
    outcome.result = tl::unexpected(restored.error());
    return outcome;
  }
  if (blank(change.text)) {
    outcome.result = Captured{NothingSelected{}};
  } else {
    outcome.result = Captured{std::move(*change.text)};
  }
  return outcome;
}

Result<void, CaptureError> paste_text(Devices& devices, const ClipboardTurns& turns, WindowId target,
                                      std::string_view text, bool keep) {
  if (target != platform::kNoWindow) {
    devices.desktop.bring_to_front(target);
    wait_target_in_front(devices, target);
  }
  wait_modifiers_released(devices);

  if (keep) {
    auto written = devices.clipboard.write_text(text, false);
    if (!written) return tl::unexpected(CaptureError{written.error()});
    if (send_ctrl_key(devices, target, platform::key::kV) != Shortcut::sent)
      return tl::unexpected(CaptureError{std::string(kTargetNotInFront)});
    return {};
  }

  auto saved = devices.clipboard.save();
  if (!saved) return tl::unexpected(CaptureError{saved.error()});
  auto written = devices.clipboard.write_text(text, true);
  if (!written) {
    restore(devices, *saved);
    return tl::unexpected(CaptureError{written.error()});
  }
  // Only the target's own fetch is its paste: a clipboard manager fetches every new clipboard at once.
  devices.clipboard.count_reads_by(target);
  if (send_ctrl_key(devices, target, platform::key::kV) != Shortcut::sent) {
    // The text stays for a paste by hand; the saved clipboard is let go.
    wipe(*saved);
    return tl::unexpected(CaptureError{std::string(kTargetNotInFront)});
  }
  switch (wait_for_fetch(devices, turns)) {
    case Fetch::replaced:
      logger()->info("the clipboard was replaced while the pasted text waited there; it is left as it is");
      wipe(*saved);
      return {};
    case Fetch::gave_way:
      if (turns.ending()) {
        auto restored = restore(devices, *saved);
        if (restored) logger()->info("the program is ending: the user's clipboard was put back before the target fetched the pasted text");
        return restored;
      }
      logger()->info("the pasted text gave way to another use of the clipboard before the target fetched it");
      break;
    case Fetch::timed_out:
      logger()->info("the target did not fetch the pasted text within {}ms", kPasteReadLimit.count());
      break;
    case Fetch::fetched:
      break;
  }
  return restore(devices, *saved);
}

}  // namespace tolvenmarch::capture
