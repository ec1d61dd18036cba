/*
 * Watches mouse buttons, keys and changes of the front window on the X server and passes them to
 * one sink. Opening makes two connections: one is prepared by start and then belongs to the hook
 * thread, the other answers cursor questions under a mutex. The keyboard switch and the destructor
 * reach the running thread by setting an atomic flag and then writing a byte to a pipe that it
 * polls beside the connection. The sink runs on the hook thread, so a slow one delays the events
 * behind it.
 */
#include "platform/linux/hooks.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>
#include <gtk/gtk.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string_view>

#include "util/runtime.h"

namespace tolvenmarch::platform::linux {
namespace {

// The caller passes the unshifted symbol of a key, so letters arrive in lower case: XK_a gives kA,
// XK_b gives kAnyOtherKey. Meta counts as Alt, and the AltGr symbol as the right Alt.
KeyCode virtual_key(KeySym sym) {
  if (sym >= XK_a && sym <= XK_z) return sym == XK_a ? key::kA : kAnyOtherKey;
  switch (sym) {
    case XK_A: return key::kA;
    case XK_Shift_L: return key::kLeftShift;
    case XK_Shift_R: return key::kRightShift;
    case XK_Control_L: return key::kLeftControl;
    case XK_Control_R: return key::kRightControl;
    case XK_Alt_L: case XK_Meta_L: return key::kLeftAlt;
    case XK_Alt_R: case XK_Meta_R: case XK_ISO_Level3_Shift: return key::kRightAlt;
    case XK_Super_L: return key::kLeftWin;
    case XK_Super_R: return key::kRightWin;
    default: return kAnyOtherKey;
  }
}

// Selects the root window's raw buttons (and keys when `keys`) of every master device.
void select_raw_events(Display* display, bool keys) {
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawButtonPress);
  XISetMask(bits, XI_RawButtonRelease);
  if (keys) {
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
  }
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  // A new selection replaces this client's earlier one for the same devices, so leaving out the
  // key bits turns keys off, and the button bits must be set every time.
  XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
  // The hook thread may go straight into poll, which does not send what Xlib still has buffered.
  XFlush(display);
}

}  // namespace

// Closes whatever was opened, so an early return from open leaves no connection or pipe behind.
struct Hooks::Connection {
  Display* events = nullptr;  // start's, then the hook thread's
  Display* cursor = nullptr;  // cursor questions, under cursor_mutex_
  int xi_opcode = 0;
  Atom active_window = None;
  int wake[2] = {-1, -1};

  ~Connection() {
    if (events) XCloseDisplay(events);
    if (cursor) XCloseDisplay(cursor);
    for (int fd : wake)
      if (fd >= 0) ::close(fd);
  }
};

DoubleClick gtk_double_click() {
  DoubleClick rule;
  GtkSettings* settings = gtk_settings_get_default();
  // Without settings the defaults of DoubleClick stand.
  if (!settings) return rule;
  gint time = rule.time_ms, distance = rule.distance;
  g_object_get(settings, "gtk-double-click-time", &time, "gtk-double-click-distance", &distance, nullptr);
  return {time, distance};
}

Result<std::shared_ptr<Hooks>> Hooks::open(std::shared_ptr<platform::Desktop> desktop, DoubleClick rule) {
  auto x = std::make_unique<Connection>();
  x->events = XOpenDisplay(nullptr);
  x->cursor = XOpenDisplay(nullptr);
  if (!x->events || !x->cursor) return fail("no X display to watch");
  int event = 0, error = 0;
  if (!XQueryExtension(x->events, "XInputExtension", &x->xi_opcode, &event, &error))
    return fail("the X server has no XInput extension");
  // 2.1 and later give raw events their source device, which tells the XTEST devices apart.
  int major = 2, minor = 2;
  // The call writes back the version the server supports: 2.0 is refused, 2.1 and 2.2 pass.
  if (XIQueryVersion(x->events, &major, &minor) != Success || (major == 2 && minor < 1))
    return fail("the X server has no XInput 2.1");
  if (!XFixesQueryExtension(x->cursor, &event, &error)) return fail("the X server has no XFixes extension");
  // Non-blocking, because the hook thread reads until the pipe is empty and would otherwise hang
  // there.
  if (::pipe2(x->wake, O_CLOEXEC | O_NONBLOCK) != 0) return fail("cannot make the watch's wake-up pipe");
  x->active_window = XInternAtom(x->events, "_NET_ACTIVE_WINDOW", False);
  return std::shared_ptr<Hooks>(new Hooks(std::move(x), std::move(desktop), rule));
}

Hooks::Hooks(std::unique_ptr<Connection> connection, std::shared_ptr<platform::Desktop> desktop, DoubleClick rule)
    : x_(std::move(connection)), desktop_(std::move(desktop)), rule_(rule) {}

Hooks::~Hooks() {
  // The flag is set before the byte, so the woken thread sees it. The join must come before the
  // members go, since the thread uses the connection until it ends.
  stop_ = true;
  if (x_->wake[1] >= 0) (void)!::write(x_->wake[1], "x", 1);
  if (thread_.joinable()) thread_.join();
}

Result<void> Hooks::start(InputSink sink) {
  if (thread_.joinable()) return fail("the selection hooks already run");
  // The root window's events are selected, and the server has them, before the watch returns: nothing
  // that happens after start is missed. The hook thread takes the connection over from here.
  const bool keys = keyboard_;
  // The same value is handed to run, so a set_keyboard that comes before the thread's first round
  // shows there as a difference and is applied.
  select_raw_events(x_->events, keys);
  XSelectInput(x_->events, DefaultRootWindow(x_->events), PropertyChangeMask);
  XSync(x_->events, False);
  auto thread =
      runtime::spawn_named_thread("selection-hooks", [this, keys, sink = std::move(sink)] { run(sink, keys); });
  if (!thread) return fail("spawn selection hook thread");
  thread_ = std::move(*thread);
  return {};
}

Result<void> Hooks::set_keyboard(bool on) {
  // Stored before the wake-up byte, so the woken thread reads the new value. Before start the byte
  // just waits in the pipe, and start reads the flag itself.
  keyboard_ = on;
  (void)!::write(x_->wake[1], "k", 1);  // the hook thread changes its selection
  return {};
}

bool Hooks::cursor_is_ibeam() {
  std::lock_guard lock(cursor_mutex_);
  XFixesCursorImage* image = XFixesGetCursorImage(x_->cursor);
  if (!image) return false;
  // The name points into the image, so it is compared before XFree.
  const std::string_view name = image->name ? image->name : "";
  const bool ibeam = name == "xterm" || name == "text" || name == "ibeam";
  XFree(image);
  return ibeam;
}

void Hooks::run(InputSink sink, bool keys) {
  Display* display = x_->events;
  const Window root = DefaultRootWindow(display);
  // The XTEST devices carry every simulated event (xdotool, our own XTest keys).
  std::set<int> injected_devices;
  int count = 0;
  if (XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count)) {
    for (int i = 0; i < count; ++i)
      if (devices[i].name && std::strstr(devices[i].name, "XTEST")) injected_devices.insert(devices[i].deviceid);
    XIFreeDeviceInfo(devices);
  }

  while (!stop_) {
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {x_->wake[0], POLLIN, 0}};
    // Events that Xlib has already read into its queue no longer show on the socket, so XPending
    // is asked first. The poll has no time limit; only an event, the pipe or a signal ends it.
    if (XPending(display) == 0 && ::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    char drained[64];
    // Emptied completely, or the next poll would return at once; several wake-ups become one.
    while (::read(x_->wake[0], drained, sizeof drained) > 0) {
    }
    if (keys != keyboard_) select_raw_events(display, keys = keyboard_);
    while (!stop_ && XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == PropertyNotify) {
        if (event.xproperty.atom != x_->active_window || !desktop_) continue;
        // The property change is only a signal. The window is read now, so of several quick
        // changes each reports the front window at the time of reading.
        WindowId front = desktop_->foreground_window();
        sink(ForegroundEvent{front, front != kNoWindow ? desktop_->window_pid(front).value_or(0) : 0});
        continue;
      }
      if (event.type != GenericEvent || event.xcookie.extension != x_->xi_opcode) continue;
      // Once this succeeds the data must be freed below, so the cases leave with break, not
      // continue.
      if (!XGetEventData(display, &event.xcookie)) continue;
      const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
      // The selection is on master devices, so the source id is what names the device behind the
      // event.
      const bool injected = injected_devices.contains(raw->sourceid);
      switch (event.xcookie.evtype) {
        case XI_RawButtonPress:
        case XI_RawButtonRelease: {
          if (raw->detail < 1 || raw->detail > 3) break;  // wheels and extra buttons
          Window root_back = None, child = None;
          int x = 0, y = 0, wx = 0, wy = 0;
          unsigned int state = 0;
          // Raw events carry no position on the root window, so the pointer is asked for it.
          XQueryPointer(display, root, &root_back, &child, &x, &y, &wx, &wy, &state);
          MouseButton button = raw->detail == 1 ? MouseButton::left : raw->detail == 2 ? MouseButton::middle : MouseButton::right;
          sink(MouseEvent{button, event.xcookie.evtype == XI_RawButtonPress, {x, y}, injected});
          break;
        }
        case XI_RawKeyPress:
        case XI_RawKeyRelease:
          // Key events queued before the selection changed can still arrive; they are dropped once
          // the keyboard is off.
          if (!keyboard_) break;
          sink(KeyboardEvent{virtual_key(XkbKeycodeToKeysym(display, static_cast<::KeyCode>(raw->detail), 0, 0)),
                             event.xcookie.evtype == XI_RawKeyPress, injected});
          break;
        default: break;
      }
      XFreeEventData(display, &event.xcookie);
    }
  }
}

}  // namespace tolvenmarch::platform::linux
