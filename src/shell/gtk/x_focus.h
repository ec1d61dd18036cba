// What the X server's focus events say about a window's own keyboard focus. GDK takes them as
// core FocusIn/FocusOut events or, with XInput2 (the usual case with GTK 3), as XI_FocusIn and
// XI_FocusOut; both carry the same details and modes, XInput2 telling a passive grab (a global
// shortcut's key held down) apart from an active one.
//
// A move of the focus inside the window, or one that only follows the pointer, is no change of the
// window's focus. A focus-out that only starts a keyboard grab (a global shortcut's key pressed
// over the window, ours or another program's, or a menu of the window's own) is no loss either:
// the focus stays with the window and comes back to it when the grab ends. A focus-out while the
// grab lasts (the focus moved elsewhere meanwhile) or at its end is a loss.
#pragma once

#include <optional>

union _XEvent;

namespace tolvenmarch::shell::gtk {

// True: the window has the focus now; false: it lost it; none: the event changes nothing, or is no
// focus event of `window` itself. GDK hands a window's filter the events of the small window inside it
// that holds the keyboard focus for it too: the focus moving between the two is no change. `xi_opcode`
// is the XInput extension's major opcode on the event's display (0: none). An XInput2 event's cookie
// data must have been fetched (GDK fetches it before its filters run).
std::optional<bool> focus_from_x_event(const _XEvent& event, unsigned long window, int xi_opcode);

}  // namespace tolvenmarch::shell::gtk
