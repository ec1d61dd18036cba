// Simulated keys through the X server's XTest extension, and the keyboard's state from
// XQueryKeymap, on a display connection of its own. Virtual-key codes are mapped to the keys that
// carry the same keysym; the Windows-only unassigned key 0xE8 has no X key and counts as delivered
// without sending anything.
//
// A key held down may carry an active key grab: a global shortcut's chord (this program's own, or
// another program's) stays grabbed until its key is let go, and until then the X server hands every
// key, simulated ones too, to the grabbing client instead of the window in front. Users and tools
// often let go of the modifiers first, so keys are sent only once no key other than a modifier is
// down: a chord held for seconds (slow hands, an accessibility setting) is waited for until it is
// let go, kHeldKeyWait at most. The wait does not hold the display's lock between its looks, so a
// sender of nothing (the unassigned key) or a question about a key's state is answered meanwhile.
// Keys for one window are sent with the server grabbed for the moment of the look at the keyboard's
// focus and the sending, so they reach that window or nothing.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>

#include "platform/input.h"
#include "util/result.h"

struct _XDisplay;

namespace tolvenmarch::platform::linux {

inline constexpr KeyCode kUnassignedKey = 0xE8;
inline constexpr std::chrono::milliseconds kHeldKeyWait{30000};
inline constexpr std::chrono::milliseconds kHeldKeyPoll{2};

class Input final : public platform::Input {
 public:
  // Connects to the display of DISPLAY; an error when there is none or it lacks XTest.
  static Result<std::shared_ptr<Input>> open();
  ~Input() override;
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  Delivery send_keys(const std::vector<KeyEvent>& events) override;
  Delivery send_keys_to(WindowId window, const std::vector<KeyEvent>& events) override;
  bool has_keyboard(WindowId window) override;
  bool key_down(KeyCode code) override;
  bool other_key_down() override;

 private:
  explicit Input(_XDisplay* display) : display_(display) {}
  void wait_held_keys_released();
  bool focus_in(WindowId window);
  // Sends the keys; to `window` only while it has the keyboard, unless it is kNoWindow.
  Delivery send(WindowId window, const std::vector<KeyEvent>& events);

  std::mutex mutex_;
  _XDisplay* display_;
};

}  // namespace tolvenmarch::platform::linux
