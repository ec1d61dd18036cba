/*
 * Passes pushed events straight to the sink given at start, on the pushing thread. The keyboard
 * switch is separate from start and may be set before it; key events need both, other events only
 * the sink.
 */
#include "platform/sim/hooks.h"

namespace tolvenmarch::platform::sim {

Result<void> Hooks::start(InputSink sink) {
  std::lock_guard lock(mutex_);
  // A failed start leaves an earlier sink in place, so events keep reaching it.
  if (start_error_) return fail(*start_error_);
  sink_ = std::move(sink);
  return {};
}

Result<void> Hooks::set_keyboard(bool on) {
  std::lock_guard lock(mutex_);
  // The scripted error concerns switching on only; switching off succeeds regardless.
  if (on && keyboard_error_) return fail(*keyboard_error_);
  keyboard_ = on;
  return {};
}

bool Hooks::cursor_is_ibeam() {
  std::lock_guard lock(mutex_);
  return ibeam_;
}

bool Hooks::push(const InputEvent& event) {
  InputSink sink;
  {
    std::lock_guard lock(mutex_);
    if (!sink_) return false;
    if (std::holds_alternative<KeyboardEvent>(event) && !keyboard_) return false;
    // Copied so that the sink runs unlocked and can call back into this object.
    sink = sink_;
  }
  sink(event);
  return true;
}

DoubleClick Hooks::double_click() {
  std::lock_guard lock(mutex_);
  return double_click_;
}

void Hooks::set_double_click(DoubleClick rule) {
  std::lock_guard lock(mutex_);
  double_click_ = rule;
}

void Hooks::set_ibeam(bool ibeam) {
  std::lock_guard lock(mutex_);
  ibeam_ = ibeam;
}

void Hooks::fail_start(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  start_error_ = std::move(error);
}

void Hooks::fail_keyboard(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  keyboard_error_ = std::move(error);
}

bool Hooks::started() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(sink_);
}

bool Hooks::keyboard_on() const {
  std::lock_guard lock(mutex_);
  return keyboard_;
}

}  // namespace tolvenmarch::platform::sim
