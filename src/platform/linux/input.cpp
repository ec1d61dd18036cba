#include "platform/linux/input.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <thread>

#include "util/log.h"

namespace tolvenmarch::platform::linux {
namespace {

// The keysyms a virtual-key code stands for: a generic modifier answers for both sides when asked
// whether it is down, and is sent as its left key.
std::vector<KeySym> keysyms_of(KeyCode code) {
  if (code >= 0x41 && code <= 0x5A) return {static_cast<KeySym>(XK_a + (code - 0x41))};
  if (code >= 0x30 && code <= 0x39) return {static_cast<KeySym>(XK_0 + (code - 0x30))};
  switch (code) {
    case key::kShift: return {XK_Shift_L, XK_Shift_R};
    case key::kControl: return {XK_Control_L, XK_Control_R};
    case key::kAlt: return {XK_Alt_L, XK_Alt_R};
    case key::kLeftShift: return {XK_Shift_L};
    case key::kRightShift: return {XK_Shift_R};
    case key::kLeftControl: return {XK_Control_L};
    case key::kRightControl: return {XK_Control_R};
    case key::kLeftAlt: return {XK_Alt_L};
    case key::kRightAlt: return {XK_Alt_R};
    case key::kLeftWin: return {XK_Super_L};
    case key::kRightWin: return {XK_Super_R};
    default: return {};
  }
}

std::shared_ptr<spdlog::logger> input_log() { return log::get("tolvenmarch_lib::platform::linux::input"); }

// Whether a key other than a modifier is down on the keyboard.
bool non_modifier_down(Display* display, const XModifierKeymap* modifiers) {
  char keys[32] = {};
  XQueryKeymap(display, keys);
  const auto* modifier_codes = modifiers->modifiermap;
  const auto* modifier_end = modifier_codes + 8 * modifiers->max_keypermod;
  for (int code = 0; code < 256; ++code) {
    if (!(keys[code / 8] & (1 << (code % 8)))) continue;
    if (std::find(modifier_codes, modifier_end, code) == modifier_end) return true;
  }
  return false;
}

}  // namespace

Result<std::shared_ptr<Input>> Input::open() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return fail("no X display to send keys to");
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(display);
    return fail("the X server has no XTest extension");
  }
  return std::shared_ptr<Input>(new Input(display));
}

Input::~Input() { XCloseDisplay(display_); }

bool Input::other_key_down() {
  std::lock_guard lock(mutex_);
  XModifierKeymap* modifiers = XGetModifierMapping(display_);
  if (!modifiers) return false;
  const bool held = non_modifier_down(display_, modifiers);
  XFreeModifiermap(modifiers);
  return held;
}

void Input::wait_held_keys_released() {
  const auto start = std::chrono::steady_clock::now();
  auto waited = std::chrono::steady_clock::duration::zero();
  bool held = other_key_down();
  while (held && waited < kHeldKeyWait) {
    std::this_thread::sleep_for(kHeldKeyPoll);
    waited = std::chrono::steady_clock::now() - start;
    held = other_key_down();
  }
  if (held) {
    input_log()->warn("a key is still held after {} ms; the keys are sent into its grab",
                      std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());
  } else if (waited > std::chrono::steady_clock::duration::zero()) {
    input_log()->info("keys waited {} ms for a held key to be released",
                      std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());
  }
}

// Whether the keyboard's focus lies in `window` (the window itself or a window inside it), asked
// while the server is grabbed. A focus that follows the pointer (PointerRoot) or none is not in it.
bool Input::focus_in(WindowId window) {
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  while (focus != None && focus != PointerRoot) {
    if (focus == window) return true;
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, focus, &root, &parent, &children, &count)) return false;
    if (children) XFree(children);
    if (focus == root) return false;
    focus = parent;
  }
  return false;
}

Delivery Input::send_keys(const std::vector<KeyEvent>& events) { return send(kNoWindow, events); }

bool Input::has_keyboard(WindowId window) {
  if (window == kNoWindow) return false;
  std::lock_guard lock(mutex_);
  return focus_in(window);
}

Delivery Input::send_keys_to(WindowId window, const std::vector<KeyEvent>& events) {
  if (window == kNoWindow) {
    Delivery refused;
    refused.refused = true;
    return refused;
  }
  return send(window, events);
}

Delivery Input::send(WindowId window, const std::vector<KeyEvent>& events) {
  Delivery delivery;
  std::vector<KeyEvent> sent;
  for (const KeyEvent& event : events) {
    if (event.code == kUnassignedKey) {
      ++delivery.delivered;
      continue;
    }
    sent.push_back(event);
  }
  if (sent.empty()) return delivery;
  wait_held_keys_released();
  std::lock_guard lock(mutex_);
  std::vector<std::pair<::KeyCode, bool>> keys;
  for (const KeyEvent& event : sent) {
    auto keysyms = keysyms_of(event.code);
    ::KeyCode keycode = keysyms.empty() ? 0 : XKeysymToKeycode(display_, keysyms.front());
    if (keycode == 0) {
      delivery.error = "no X key for virtual key " + std::to_string(event.code);
      continue;
    }
    keys.emplace_back(keycode, !event.up);
  }
  // With a window asked for, no other client's request (the window manager's move of the focus) is
  // served between the look at the focus and the keys: the server delivers simulated keys at once,
  // to the window that has the focus then.
  if (window != kNoWindow) {
    XGrabServer(display_);
    if (!focus_in(window)) {
      XUngrabServer(display_);
      XSync(display_, False);
      Delivery refused;
      refused.refused = true;
      refused.error = "the window does not have the keyboard";
      return refused;
    }
  }
  for (auto [keycode, down] : keys) {
    if (!XTestFakeKeyEvent(display_, keycode, down ? True : False, CurrentTime)) {
      delivery.error = "the X server did not take a simulated key";
      continue;
    }
    ++delivery.delivered;
  }
  if (window != kNoWindow) XUngrabServer(display_);
  XSync(display_, False);
  return delivery;
}

bool Input::key_down(KeyCode code) {
  std::lock_guard lock(mutex_);
  char keys[32] = {};
  XQueryKeymap(display_, keys);
  for (KeySym keysym : keysyms_of(code)) {
    ::KeyCode keycode = XKeysymToKeycode(display_, keysym);
    if (keycode != 0 && (keys[keycode / 8] & (1 << (keycode % 8)))) return true;
  }
  return false;
}

}  // namespace tolvenmarch::platform::linux
