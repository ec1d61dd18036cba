// System-wide keyboard shortcuts: a chord of modifiers and one key that reaches this program
// whichever application has the focus. Registering can be refused (another program holds the
// chord, or the session offers no such thing); each press and release is handed to one handler
// with the server time of the key event.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/types.h"
#include "util/result.h"

namespace tolvenmarch::platform {

namespace modifier {
inline constexpr unsigned kCtrl = 1;
inline constexpr unsigned kAlt = 2;
inline constexpr unsigned kShift = 4;
inline constexpr unsigned kSuper = 8;  // the Windows key
}  // namespace modifier

// A parsed shortcut: its modifiers, its key (a virtual-key code) and an identifier made of both.
struct Shortcut {
  unsigned modifiers = 0;
  KeyCode key = 0;
  std::uint32_t id = 0;
  bool operator==(const Shortcut&) const = default;
};

inline Shortcut make_shortcut(unsigned modifiers, KeyCode key) {
  return {modifiers, key, (static_cast<std::uint32_t>(modifiers) << 16) | key};
}

enum class ShortcutState { pressed, released };

// How a registration went: made, or asked of a desktop that did not answer in time, which makes it
// when it gets to it (a refusal then is only logged).
enum class Registration { made, pending };

class GlobalShortcuts {
 public:
  // `time`: the server time of the key event (0 when there is none).
  using Handler = std::function<void(const Shortcut&, ShortcutState, std::uint32_t time)>;

  virtual ~GlobalShortcuts() = default;

  // Before the first registration. The handler may run on any thread and must not block.
  virtual void set_handler(Handler handler) = 0;
  // Any thread. The error says why the system refused.
  virtual Result<Registration> register_shortcut(const Shortcut& shortcut) = 0;
  // Any thread. A desktop that does not answer in time still releases them, before any later grab.
  virtual Result<void> unregister_all() = 0;
};

}  // namespace tolvenmarch::platform
