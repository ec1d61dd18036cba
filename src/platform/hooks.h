// System-wide input and foreground notifications for the selection watch. Events arrive on one
// thread of the implementation and must be handled quickly (hand them on, never wait). Simulated
// input made by any program carries `injected`.
#pragma once

#include <cstdint>
#include <functional>
#include <variant>

#include "platform/types.h"
#include "util/result.h"

namespace tolvenmarch::platform {

enum class MouseButton { left, right, middle };

struct MouseEvent {
  MouseButton button = MouseButton::left;
  bool down = true;
  Point at;  // physical screen pixels
  bool injected = false;
  bool operator==(const MouseEvent&) const = default;
};

struct KeyboardEvent {
  KeyCode code = 0;
  bool down = true;
  bool injected = false;
  bool operator==(const KeyboardEvent&) const = default;
};

// Another window came to the front.
struct ForegroundEvent {
  WindowId window = kNoWindow;
  std::uint32_t pid = 0;
  bool operator==(const ForegroundEvent&) const = default;
};

using InputEvent = std::variant<MouseEvent, KeyboardEvent, ForegroundEvent>;
using InputSink = std::function<void(const InputEvent&)>;

// The desktop's double-click rule: the longest pause between the clicks and how far apart (in
// physical pixels, on either axis) they may be.
struct DoubleClick {
  int time_ms = 500;
  int distance = 4;
  bool operator==(const DoubleClick&) const = default;
};
class Hooks {
 public:
  virtual ~Hooks() = default;

  // Starts delivering mouse and foreground events to `sink`. An error when the session offers no
  // system-wide input (Wayland, no display); the selection tools then stay off.
  virtual Result<void> start(InputSink sink) = 0;
  // Key events are delivered only while the keyboard watch is on, so typing in the program's own
  // windows is never watched.
  virtual Result<void> set_keyboard(bool on) = 0;
  // Whether the mouse cursor shown right now is the text (I-beam) cursor.
  virtual bool cursor_is_ibeam() = 0;
  // The desktop's double-click time and distance.
  virtual DoubleClick double_click() = 0;
};

}  // namespace tolvenmarch::platform
