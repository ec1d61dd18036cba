/*
 * Turns one X event into a gain, a loss or no change of one window's focus. Core and XInput2
 * events are unwrapped separately, then judged by one shared rule on direction, mode and detail.
 * No state is kept between events.
 */
#include "shell/gtk/x_focus.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace tolvenmarch::shell::gtk {
namespace {

// The core and the XInput2 numbers of details and modes are the same; XInput2 adds the passive grab's
// two modes.
std::optional<bool> focus_change(bool in, int mode, int detail) {
  if (detail == XINotifyInferior || detail == XINotifyPointer || detail == XINotifyPointerRoot ||
      detail == XINotifyDetailNone) {
    return std::nullopt;
  }
  // Only focus-outs are dropped here: the focus-in that ends a grab gives true with no loss before
  // it, so a caller may get true twice running.
  if (!in && (mode == XINotifyGrab || mode == XINotifyPassiveGrab)) return std::nullopt;
  return in;
}

}  // namespace

std::optional<bool> focus_from_x_event(const XEvent& event, unsigned long window, int xi_opcode) {
  if (event.type == FocusIn || event.type == FocusOut) {
    if (event.xfocus.window != window) return std::nullopt;
    return focus_change(event.type == FocusIn, event.xfocus.mode, event.xfocus.detail);
  }
  if (event.type != GenericEvent || xi_opcode == 0) return std::nullopt;
  const XGenericEventCookie& cookie = event.xcookie;
  if (cookie.extension != xi_opcode || !cookie.data) return std::nullopt;
  if (cookie.evtype != XI_FocusIn && cookie.evtype != XI_FocusOut) return std::nullopt;
  // XInput2 uses the same struct for focus-in and focus-out, so one cast serves both.
  const auto* focus = static_cast<const XIFocusInEvent*>(cookie.data);
  if (focus->event != window) return std::nullopt;
  return focus_change(cookie.evtype == XI_FocusIn, focus->mode, focus->detail);
}

}  // namespace tolvenmarch::shell::gtk
