// Global shortcuts on an X11 session: each chord is grabbed on the root window with XGrabKey, once
// for every combination of Caps Lock and Num Lock (so a lit lock key does not hide the chord), and
// the key events reach the handler through a GDK filter on the root window (all of them while the
// chord's key is down, whichever window has the focus). Grabs run inside an X
// error trap: a chord that another client holds (BadAccess) is refused with a text that says so,
// and its variants already grabbed are let go. A chord fires once per press: while its key is held,
// the keyboard's auto-repeat presses are dropped until the key is let go (told apart as the display
// connection reports repeats: GDK asks for detectable auto-repeat). Under Wayland there is no such thing: every
// registration is refused with a text that names the session. Made in the desktop attach step.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/global_shortcuts.h"
#include "platform/linux/gtk_thread.h"

namespace tolvenmarch::platform::linux {

inline constexpr std::string_view kChordTaken = "the shortcut is taken by another program";

// `wayland_desktop`: the desktop of a Wayland session (then every registration is refused).
std::shared_ptr<platform::GlobalShortcuts> make_global_shortcuts(GtkThread gtk, std::optional<std::string> wayland_desktop);

// How the X server reports a held key's repeats to a client.
enum class AutoRepeat {
  detectable,  // presses alone, no release between (the client asked for it, as GDK does)
  plain,       // each repeat a release and a press at the same server time
};

// Tells a key's own press from the keyboard's auto-repeat. With detectable auto-repeat every release
// is the key let go, and the next press is the user's, however soon it comes: the server stamps
// events with its clock when it reads them, so on a busy machine a quick second tap can carry the
// very time of the release before it. Only plain auto-repeat takes a release and a press at one time
// for a repeat. A release that never came (a grab lost while the key was down) stops counting after
// kHeldLimit without a repeat, so the next press still fires.
class KeyRepeats {
 public:
  static constexpr std::uint32_t kHeldLimit = 2000;  // ms of server time

  explicit KeyRepeats(AutoRepeat reports) : reports_(reports) {}

  // True for the user's own press, false for a repeat.
  bool press(unsigned keycode, std::uint32_t time);
  void release(unsigned keycode, std::uint32_t time);

 private:
  struct Key {
    bool down = false;
    std::uint32_t last_press = 0;
    std::optional<std::uint32_t> released;
  };
  AutoRepeat reports_;
  std::map<unsigned, Key> keys_;
};

// The X keysym of a virtual-key code; 0 when there is none.
unsigned long keysym_of(KeyCode code);

}  // namespace tolvenmarch::platform::linux
