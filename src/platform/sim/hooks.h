// Simulated system-wide input: tests push events; they reach the sink only after start, and key
// events only while the keyboard watch is on, as with the real hooks.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "platform/hooks.h"

namespace tolvenmarch::platform::sim {

class Hooks final : public platform::Hooks {
 public:
  Result<void> start(InputSink sink) override;
  Result<void> set_keyboard(bool on) override;
  bool cursor_is_ibeam() override;
  DoubleClick double_click() override;

  // Delivers the event on the calling thread; false when it was not delivered.
  bool push(const InputEvent& event);
  void set_ibeam(bool ibeam);
  void set_double_click(DoubleClick rule);
  // Makes start (or switching the keyboard on) fail with the text.
  void fail_start(std::optional<std::string> error);
  void fail_keyboard(std::optional<std::string> error);
  bool started() const;
  bool keyboard_on() const;

 private:
  mutable std::mutex mutex_;
  InputSink sink_;
  bool keyboard_ = false;
  bool ibeam_ = false;
  DoubleClick double_click_;
  std::optional<std::string> start_error_;
  std::optional<std::string> keyboard_error_;
};

}  // namespace tolvenmarch::platform::sim
