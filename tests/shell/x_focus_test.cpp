// The window's focus as the X server's focus events tell it, core and XInput2 ones alike.
#include "shell/gtk/x_focus.h"

#include <gtest/gtest.h>

#include <optional>

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace tolvenmarch::shell::gtk {
namespace {

constexpr int kXiOpcode = 131;
constexpr ::Window kWindow = 0x400003;
constexpr ::Window kFocusHolder = 0x400004;  // the window inside that GDK gives the keyboard to

XEvent core_event(bool in, int mode, int detail, ::Window window = kWindow) {
  XEvent event{};
  event.xfocus.type = in ? FocusIn : FocusOut;
  event.xfocus.window = window;
  event.xfocus.mode = mode;
  event.xfocus.detail = detail;
  return event;
}

// An XInput2 event as GDK's filters see it: the cookie with its data fetched.
struct XiEvent {
  XIFocusInEvent data{};
  XEvent event{};
  XiEvent(bool in, int mode, int detail, int extension = kXiOpcode, ::Window window = kWindow) {
    data.evtype = in ? XI_FocusIn : XI_FocusOut;
    data.event = window;
    data.mode = mode;
    data.detail = detail;
    event.xcookie.type = GenericEvent;
    event.xcookie.extension = extension;
    event.xcookie.evtype = data.evtype;
    event.xcookie.data = &data;
  }
};

TEST(XFocus, CoreAndXInput2EventsTellTheSameFocus) {
  struct Case {
    const char* what;
    bool in;
    int mode;
    int detail;
    std::optional<bool> focused;
  };
  const Case cases[] = {
      {"the window manager gives the focus", true, NotifyNormal, NotifyNonlinear, true},
      {"the focus goes to a window inside", true, NotifyNormal, NotifyNonlinearVirtual, true},
      {"the focus comes back from the frame", true, NotifyNormal, NotifyAncestor, true},
      {"the focus comes from the root", true, NotifyNormal, NotifyVirtual, true},
      {"a click into another window", false, NotifyNormal, NotifyNonlinear, false},
      {"the focus goes to the frame", false, NotifyNormal, NotifyAncestor, false},
      {"a shortcut's key pressed over the window", false, NotifyGrab, NotifyAncestor, std::nullopt},
      {"a menu of the window's own takes the keyboard", false, NotifyGrab, NotifyNonlinear, std::nullopt},
      {"the focus moves elsewhere during a grab", false, NotifyWhileGrabbed, NotifyNonlinear, false},
      {"the grab ends with the focus elsewhere", false, NotifyUngrab, NotifyNonlinear, false},
      {"the grab ends with the focus here", true, NotifyUngrab, NotifyAncestor, true},
      {"the grab starts on the window", true, NotifyGrab, NotifyInferior, std::nullopt},
      {"the focus moves between windows inside", false, NotifyNormal, NotifyInferior, std::nullopt},
      {"the pointer's window gets the keys", true, NotifyNormal, NotifyPointer, std::nullopt},
      {"the focus follows the pointer", false, NotifyNormal, NotifyPointerRoot, std::nullopt},
      {"no focus at all", false, NotifyNormal, NotifyDetailNone, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(focus_from_x_event(core_event(c.in, c.mode, c.detail), kWindow, kXiOpcode), c.focused) << "core";
    XiEvent xi(c.in, c.mode, c.detail);
    EXPECT_EQ(focus_from_x_event(xi.event, kWindow, kXiOpcode), c.focused) << "XInput2";
  }
}

// XInput2 tells a passive grab (a global shortcut's key held) apart from an active one.
TEST(XFocus, APassiveGrabIsNoLossAndItsEndNoGain) {
  XiEvent starts(false, XINotifyPassiveGrab, XINotifyNonlinearVirtual);
  EXPECT_EQ(focus_from_x_event(starts.event, kWindow, kXiOpcode), std::nullopt);
  XiEvent ends_here(true, XINotifyPassiveUngrab, XINotifyNonlinearVirtual);
  EXPECT_EQ(focus_from_x_event(ends_here.event, kWindow, kXiOpcode), true);
  XiEvent ends_elsewhere(false, XINotifyPassiveUngrab, XINotifyNonlinear);
  EXPECT_EQ(focus_from_x_event(ends_elsewhere.event, kWindow, kXiOpcode), false);
}

// As a window manager activates a GTK window (recorded under Xvfb and openbox): the focus goes to the
// window, GDK moves it on to the window inside that holds it, and the window manager sets it on the
// window again. The window keeps the focus throughout; only a move elsewhere loses it.
TEST(XFocus, TheFocusMovingToTheWindowInsideAndBackIsNoChange) {
  struct Step {
    bool in;
    int mode;
    int detail;
    ::Window window;
  };
  const Step activation[] = {
      {true, XINotifyNormal, XINotifyNonlinear, kWindow},      {false, XINotifyNormal, XINotifyInferior, kWindow},
      {true, XINotifyNormal, XINotifyAncestor, kFocusHolder},  {false, XINotifyNormal, XINotifyAncestor, kFocusHolder},
      {true, XINotifyNormal, XINotifyInferior, kWindow},       {false, XINotifyNormal, XINotifyInferior, kWindow},
      {true, XINotifyNormal, XINotifyAncestor, kFocusHolder},  {false, XINotifyGrab, XINotifyAncestor, kFocusHolder},
      {false, XINotifyGrab, XINotifyVirtual, kWindow},         {true, XINotifyUngrab, XINotifyVirtual, kWindow},
      {true, XINotifyUngrab, XINotifyAncestor, kFocusHolder},
  };
  for (bool xi : {false, true}) {
    SCOPED_TRACE(xi ? "XInput2" : "core");
    bool focused = false;
    for (const Step& step : activation) {
      XiEvent xi_event(step.in, step.mode, step.detail, kXiOpcode, step.window);
      const XEvent event = xi ? xi_event.event : core_event(step.in, step.mode, step.detail, step.window);
      if (auto told = focus_from_x_event(event, kWindow, kXiOpcode)) focused = *told;
      EXPECT_TRUE(focused);
    }
    const XEvent away = core_event(false, XINotifyNormal, XINotifyNonlinearVirtual);
    XiEvent xi_away(false, XINotifyNormal, XINotifyNonlinearVirtual);
    EXPECT_EQ(focus_from_x_event(xi ? xi_away.event : away, kWindow, kXiOpcode), false);
  }
}

TEST(XFocus, OtherEventsTellNothing) {
  XEvent key{};
  key.type = KeyPress;
  EXPECT_EQ(focus_from_x_event(key, kWindow, kXiOpcode), std::nullopt);
  XiEvent other_extension(false, XINotifyNormal, XINotifyNonlinear, kXiOpcode + 1);
  EXPECT_EQ(focus_from_x_event(other_extension.event, kWindow, kXiOpcode), std::nullopt);
  XiEvent no_extension_known(false, XINotifyNormal, XINotifyNonlinear);
  EXPECT_EQ(focus_from_x_event(no_extension_known.event, kWindow, 0), std::nullopt);
  XiEvent enter(true, XINotifyNormal, XINotifyNonlinear);
  enter.data.evtype = XI_Enter;
  enter.event.xcookie.evtype = XI_Enter;
  EXPECT_EQ(focus_from_x_event(enter.event, kWindow, kXiOpcode), std::nullopt);
  XiEvent unfetched(false, XINotifyNormal, XINotifyNonlinear);
  unfetched.event.xcookie.data = nullptr;
  EXPECT_EQ(focus_from_x_event(unfetched.event, kWindow, kXiOpcode), std::nullopt);
}

}  // namespace
}  // namespace tolvenmarch::shell::gtk
