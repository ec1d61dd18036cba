// The hook side of the selection watch: turns the desktop's raw input into HookEvents for the
// gesture detector, without ever holding the input up. It runs on the hooks' own thread, so it only
// reads fixed settings and atomics, asks the cursor and the key state, and sends on the channel.
//
// Mouse: left press and release (with whether the text cursor shows), right or middle press.
// Keys, only while another program's window is in front (the keyboard watch follows the front
// window, so typing in this program's own windows is never watched): Ctrl+A once per press of A
// (auto-repeat is dropped until A goes up), any other non-modifier key as OtherKey; every reported
// key press raises the key generation. Simulated (injected) input counts only when its test switch
// is on; an injected key release is always handled.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/hooks.h"
#include "selection_watch/hook_events.h"
#include "util/env.h"

namespace tolvenmarch::selection_watch {

inline constexpr std::string_view kInjectedMouseVariable = "TOLVENMARCH_TEST_INJECTED_MOUSE";
inline constexpr std::string_view kInjectedKeysVariable = "TOLVENMARCH_TEST_INJECTED_KEYS";

struct Switches {
  bool injected_mouse = false;
  bool injected_keys = false;
};

// Each switch is on only when its variable is exactly "1"; an on switch is logged as a warning.
Switches read_switches(const env::Env& env);

// Counts reported key presses; the detector drops a Ctrl+A that further typing followed.
using KeyGeneration = std::atomic<std::uint64_t>;

class HookFilter {
 public:
  // `key_down`: whether a key is held right now; `own_pid`: this program's process.
  HookFilter(std::shared_ptr<Channel> channel, platform::Hooks& hooks, std::function<bool(platform::KeyCode)> key_down,
             Switches switches, std::uint32_t own_pid, std::shared_ptr<KeyGeneration> generation);

  // The hooks' thread: one raw input event.
  void on_input(const platform::InputEvent& event);

  // The keyboard watch is on while a window of another process is in front and off while one of
  // this program's own windows is.
  void follow_foreground(std::uint32_t pid);

 private:
  void on_mouse(const platform::MouseEvent& event);
  void on_key(const platform::KeyboardEvent& event);
  bool ctrl_alone_held();
  void set_keyboard(bool on);

  std::shared_ptr<Channel> channel_;
  platform::Hooks& hooks_;
  std::function<bool(platform::KeyCode)> key_down_;
  const Switches switches_;
  const std::uint32_t own_pid_;
  std::shared_ptr<KeyGeneration> generation_;
  std::atomic<bool> a_held_{false};
  bool keyboard_on_ = false;  // the hooks' thread only
};

}  // namespace tolvenmarch::selection_watch
