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
};

class Input {
 public:
  virtual ~Input() = default;

  virtual Delivery send_keys(const std::vector<KeyEvent>& events) = 0;
  // Whether the key is held down right now (by the user or by simulated input).
  virtual bool key_down(KeyCode code) = 0;
};

}  // namespace tolvenmarch::platform
