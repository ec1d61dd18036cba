// Global shortcuts on an X11 session: each chord is grabbed on the root window with XGrabKey, once
// for every combination of Caps Lock and Num Lock (so a lit lock key does not hide the chord), and
// the key events reach the handler through a GDK filter on the root window. Grabs run inside an X
// error trap: a chord that another client holds (BadAccess) is refused with a text that says so,
// and its variants already grabbed are let go. Under Wayland there is no such thing: every
// registration is refused with a text that names the session. Made in the desktop attach step.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/global_shortcuts.h"
#include "platform/linux/gtk_thread.h"

namespace tolvenmarch::platform::linux {

inline constexpr std::string_view kChordTaken = "the shortcut is taken by another program";

// `wayland_desktop`: the desktop of a Wayland session (then every registration is refused).
std::shared_ptr<platform::GlobalShortcuts> make_global_shortcuts(GtkThread gtk, std::optional<std::string> wayland_desktop);

// The X keysym of a virtual-key code; 0 when there is none.
unsigned long keysym_of(KeyCode code);

}  // namespace tolvenmarch::platform::linux
