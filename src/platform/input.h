// Simulated keyboard input and the user's real key state. A list of key events is delivered in one
// piece, so the user's own typing cannot come between them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/types.h"

namespace tolvenmarch::platform {

struct KeyEvent {
  KeyCode code = 0;
  bool up = false;
  bool operator==(const KeyEvent&) const = default;
};

struct Delivery {
  std::size_t delivered = 0;  // events the system took
  std::string error;          // why fewer than sent were taken; empty otherwise
  bool refused = false;       // nothing was sent: the window asked for did not have the keyboard
};

class Input {
 public:
  virtual ~Input() = default;

  virtual Delivery send_keys(const std::vector<KeyEvent>& events) = 0;
  // Sends the events only while `window` has the keyboard. The look and the delivery are one step,
  // so no move of the focus (the window manager handing it to another window) comes between them
  // and a key meant for `window` never reaches another window. Otherwise nothing is sent and the
  // delivery is refused.
  virtual Delivery send_keys_to(WindowId window, const std::vector<KeyEvent>& events) = 0;
  // Whether the keyboard's focus is in `window` right now.
  virtual bool has_keyboard(WindowId window) = 0;
  // Whether a key other than a modifier is held down right now.
  virtual bool other_key_down() = 0;
  // Whether the key is held down right now (by the user or by simulated input).
  virtual bool key_down(KeyCode code) = 0;
};

}  // namespace tolvenmarch::platform
