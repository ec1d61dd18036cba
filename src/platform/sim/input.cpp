/*
 * Keeps the set of held keys and works out from it which key presses are Ctrl shortcuts. User
 * presses and sent batches change the same set, so a Ctrl held by the user turns a sent C into a
 * shortcut. Shortcuts are collected under the lock and handed to the reaction after it is
 * released.
 */
#include "platform/sim/input.h"

#include <algorithm>

namespace tolvenmarch::platform::sim {
namespace {

// The range tests rely on the generic codes from Shift to Alt, and the sided ones from left Shift
// to right Alt, being consecutive.
bool is_modifier(KeyCode code) {
  return (code >= key::kShift && code <= key::kAlt) || code == key::kLeftWin || code == key::kRightWin ||
         (code >= key::kLeftShift && code <= key::kRightAlt);
}

bool is_ctrl(KeyCode code) {
  return code == key::kControl || code == key::kLeftControl || code == key::kRightControl;
}

}  // namespace

Delivery Input::send_keys(const std::vector<KeyEvent>& events) {
  std::vector<KeyCode> made;
  std::function<void(KeyCode)> reaction;
  Delivery delivery;
  {
    std::lock_guard lock(mutex_);
    // With a limit of 2 and 4 events, the first 2 are taken and the delivery carries an error. A
    // limit above the batch size changes nothing.
    std::size_t taken = std::min(events.size(), limit_.value_or(events.size()));
    batches_.emplace_back(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(taken));
    for (std::size_t i = 0; i < taken; ++i) {
      const KeyEvent& event = events[i];
      if (event.up) {
        held_.erase(event.code);
        continue;
      }
      // Tested before the key joins the held set. For Ctrl down, C down, C up, Ctrl up, only C
      // down finds Ctrl held, so C is the one shortcut made.
      if (!is_modifier(event.code) && only_ctrl_held_locked()) made.push_back(event.code);
      held_.insert(event.code);
    }
    shortcuts_.insert(shortcuts_.end(), made.begin(), made.end());
    reaction = reaction_;
    delivery.delivered = taken;
    if (taken < events.size()) delivery.error = "input was blocked";
  }
  // Runs once the whole batch is applied, so the reaction sees the key state left at its end.
  if (reaction) {
    for (KeyCode code : made) reaction(code);
  }
  return delivery;
}

bool Input::has_keyboard(WindowId window) {
  std::function<WindowId()> focus;
  {
    std::lock_guard lock(mutex_);
    focus = focus_;
  }
  return window != kNoWindow && focus && focus() == window;
}

Delivery Input::send_keys_to(WindowId window, const std::vector<KeyEvent>& events) {
  // A refused batch is not recorded and leaves the held keys as they were.
  if (!has_keyboard(window)) {
    Delivery refused;
    refused.refused = true;
    refused.error = "the window does not have the keyboard";
    return refused;
  }
  return send_keys(events);
}

bool Input::other_key_down() {
  std::lock_guard lock(mutex_);
  return std::any_of(held_.begin(), held_.end(), [](KeyCode code) { return !is_modifier(code); });
}

bool Input::only_ctrl_held_locked() const {
  bool ctrl = false;
  for (KeyCode code : held_) {
    if (is_ctrl(code)) {
      ctrl = true;
    } else if (is_modifier(code)) {
      // Other keys are ignored: with Ctrl and A still down, pressing C counts as a shortcut, but a
      // held Shift prevents it.
      return false;
    }
  }
  return ctrl;
}

bool Input::key_down(KeyCode code) {
  std::lock_guard lock(mutex_);
  // An exact match comes first. A generic code is also answered by its left or right key, but
  // asking for a sided code does not find a held generic one.
  if (held_.count(code)) return true;
  // The generic modifier codes answer for either side.
  auto either = [&](KeyCode left, KeyCode right) { return held_.count(left) || held_.count(right); };
  if (code == key::kShift) return either(key::kLeftShift, key::kRightShift);
  if (code == key::kControl) return either(key::kLeftControl, key::kRightControl);
  if (code == key::kAlt) return either(key::kLeftAlt, key::kRightAlt);
  return false;
}

void Input::press(KeyCode code) {
  std::lock_guard lock(mutex_);
  held_.insert(code);
}

void Input::release(KeyCode code) {
  std::lock_guard lock(mutex_);
  held_.erase(code);
}

void Input::limit_delivery(std::optional<std::size_t> count) {
  std::lock_guard lock(mutex_);
  limit_ = count;
}

void Input::keyboard_focus(std::function<WindowId()> focus) {
  std::lock_guard lock(mutex_);
  focus_ = std::move(focus);
}

void Input::on_shortcut(std::function<void(KeyCode)> reaction) {
  std::lock_guard lock(mutex_);
  reaction_ = std::move(reaction);
}

std::vector<std::vector<KeyEvent>> Input::batches() const {
  std::lock_guard lock(mutex_);
  return batches_;
}

std::vector<KeyCode> Input::shortcuts() const {
  std::lock_guard lock(mutex_);
  return shortcuts_;
}

}  // namespace tolvenmarch::platform::sim
