/*
 * Grabs key chords on the X root window and hands their presses and releases to one handler. The
 * factory at the end picks the working object or one that refuses, and attaches the working one on
 * the GTK thread before anyone can register, because every later job uses the display fields that
 * attach fills. Registering and releasing run as jobs on the GTK thread, while the grab list and
 * the handler are shared with other threads under one mutex. A key event goes through the filter,
 * which looks it up in the grab list, asks KeyRepeats whether the press is new, and then calls the
 * handler.
 */
#include "platform/linux/global_shortcuts.h"

#include "util/log.h"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tolvenmarch::platform::linux {
namespace {

constexpr std::chrono::milliseconds kGtkLimit{2000};

auto shortcuts_log() { return log::get("tolvenmarch_lib::platform::linux::shortcuts"); }
// The server matches a grab's modifiers exactly, so each chord is grabbed four times. Mod2 is
// where Num Lock usually sits.
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
// The filter cuts an event's state down to these bits before comparing, which drops lock keys and
// held mouse buttons. Every bit that x_modifiers can set must be here, or a chord using it would
// never match.
constexpr unsigned kChordMask = ControlMask | Mod1Mask | ShiftMask | Mod4Mask;

unsigned x_modifiers(unsigned modifiers) {
  unsigned mask = 0;
  if (modifiers & modifier::kCtrl) mask |= ControlMask;
  if (modifiers & modifier::kAlt) mask |= Mod1Mask;
  if (modifiers & modifier::kShift) mask |= ShiftMask;
  if (modifiers & modifier::kSuper) mask |= Mod4Mask;
  return mask;
}

// Refuses every registration with one reason (a session without global shortcuts).
class Refusing final : public platform::GlobalShortcuts {
 public:
  explicit Refusing(std::string reason) : reason_(std::move(reason)) {}
  void set_handler(Handler) override {}
  Result<Registration> register_shortcut(const Shortcut&) override { return fail(reason_); }
  // Nothing was ever registered, so releasing everything succeeds.
  Result<void> unregister_all() override { return {}; }

 private:
  std::string reason_;
};

// Must be owned by a shared_ptr: the jobs take shared_from_this to keep the object alive until the
// GTK loop has run them.
class X11Shortcuts final : public platform::GlobalShortcuts, public std::enable_shared_from_this<X11Shortcuts> {
 public:
  explicit X11Shortcuts(GtkThread gtk) : gtk_(std::move(gtk)) {}
  // The root window's filter goes on the GTK thread, where it runs: until then it finds no one behind
  // its target and lets the events pass.
  ~X11Shortcuts() override {
    if (!root_) return;
    // Captures the window and the filter's target, not `this`, which is gone by the time a posted
    // job runs. GDK finds the filter by the same function and data pointer, and the captured
    // target keeps that pointer valid until then.
    auto remove = [root = root_, target = filter_target_] { gdk_window_remove_filter(root, &X11Shortcuts::filter, target.get()); };
    if (gtk_.on_thread()) remove();
    else gtk_.post(std::move(remove));
  }

  // GTK thread.
  bool attach() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    display_ = display;
    xdisplay_ = gdk_x11_display_get_xdisplay(display);
    root_ = gdk_get_default_root_window();
    // Detectable auto-repeat is a setting of each client connection, so it is read from the one
    // GDK receives the key events on.
    repeats_ = KeyRepeats(XkbGetDetectableAutoRepeat(xdisplay_, nullptr) ? AutoRepeat::detectable : AutoRepeat::plain);
    // GDK keeps only the raw data pointer. The weak pointer behind it lets the filter notice that
    // the object has ended without keeping it alive.
    filter_target_ = std::make_shared<std::weak_ptr<X11Shortcuts>>(weak_from_this());
    gdk_window_add_filter(root_, &X11Shortcuts::filter, filter_target_.get());
    return true;
  }

  void set_handler(Handler handler) override {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }

  // A grab the loop does not get to in time is still made when it does (before any later release),
  // so a busy loop never leaves a shortcut that the settings have on without its grab.
  Result<Registration> register_shortcut(const Shortcut& shortcut) override {
    struct Answer {
      std::mutex mutex;
      std::optional<Result<void>> grabbed;
      bool waiter_gone = false;
    };
    // Shared by the waiting caller and the job, so a job that runs after the caller has returned
    // still writes to live memory.
    auto answer = std::make_shared<Answer>();
    run_on_gtk(gtk_, [self = shared_from_this(), shortcut, answer] {
      Result<void> grabbed = self->grab(shortcut);
      std::lock_guard lock(answer->mutex);
      if (!answer->waiter_gone) answer->grabbed = std::move(grabbed);
      else if (!grabbed) shortcuts_log()->warn("the late grab of a shortcut failed: {}", grabbed.error());
    }, kGtkLimit, IfLate::run);
    // The answer decides, not the result of run_on_gtk: a grab that finishes between the end of
    // the wait and this lock still counts as made. Otherwise waiter_gone tells the job to log a
    // failure itself.
    std::lock_guard lock(answer->mutex);
    if (!answer->grabbed) {
      answer->waiter_gone = true;
      return Registration::pending;
    }
    if (!*answer->grabbed) return tl::unexpected(answer->grabbed->error());
    return Registration::made;
  }

  Result<void> unregister_all() override {
    bool ran = run_on_gtk(gtk_, [self = shared_from_this()] {
      std::vector<Grab> grabs;
      {
        // The list is emptied before the server is told, so the filter stops matching at once and
        // the lock is not held during the X calls.
        std::lock_guard lock(self->mutex_);
        grabs.swap(self->grabs_);
      }
      gdk_x11_display_error_trap_push(self->display_);
      for (const Grab& g : grabs) self->ungrab(g.keycode, g.mask);
      XSync(self->xdisplay_, False);
      gdk_x11_display_error_trap_pop_ignored(self->display_);
    }, kGtkLimit, IfLate::run);
    if (!ran) return fail("the desktop did not answer in time; the shortcuts are released when it does");
    return {};
  }

 private:
  // Keeps the keycode and mask that were grabbed, so a release undoes exactly those even if the
  // keyboard mapping has changed since.
  struct Grab {
    Shortcut shortcut;
    int keycode = 0;
    unsigned mask = 0;
  };

  void ungrab(int keycode, unsigned mask) {
    Window root = DefaultRootWindow(xdisplay_);
    for (unsigned variant : kLockVariants) XUngrabKey(xdisplay_, keycode, mask | variant, root);
  }

  Result<void> grab(const Shortcut& shortcut) {
    KeySym sym = keysym_of(shortcut.key);
    int keycode = sym ? XKeysymToKeycode(xdisplay_, sym) : 0;
    // Keycode 0 must not go on to XGrabKey, where it means AnyKey and would grab the whole
    // keyboard.
    if (keycode == 0) return fail(fmt::format("no key on this keyboard for the virtual key {}", shortcut.key));
    const unsigned mask = x_modifiers(shortcut.modifiers);
    Window root = DefaultRootWindow(xdisplay_);
    gdk_x11_display_error_trap_push(display_);
    // Without owner events: while the chord's key is down every key event goes to the root window,
    // also when a window of the program has the focus. Otherwise the key's release goes to that
    // window, the filter never sees it, and the next press soon after is taken for an auto-repeat.
    for (unsigned variant : kLockVariants) XGrabKey(xdisplay_, keycode, mask | variant, root, False, GrabModeAsync, GrabModeAsync);
    // XGrabKey has no reply; a refusal arrives later as an error. The round trip brings it in
    // before the trap is read.
    XSync(xdisplay_, False);
    int error = gdk_x11_display_error_trap_pop(display_);
    if (error != 0) {
      gdk_x11_display_error_trap_push(display_);
      // One error code does not tell which of the four variants failed, so all are released.
      ungrab(keycode, mask);
      XSync(xdisplay_, False);
      gdk_x11_display_error_trap_pop_ignored(display_);
      if (error == BadAccess) return fail(std::string(kChordTaken));
      return fail(fmt::format("the X server refused the shortcut (error {})", error));
    }
    std::lock_guard lock(mutex_);
    grabs_.push_back({shortcut, keycode, mask});
    return {};
  }

  // GTK thread.
  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* event = static_cast<XEvent*>(native);
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    std::shared_ptr<X11Shortcuts> self = static_cast<std::weak_ptr<X11Shortcuts>*>(data)->lock();
    if (!self) return GDK_FILTER_CONTINUE;
    const XKeyEvent& key = event->xkey;
    const unsigned mask = key.state & kChordMask;
    Handler handler;
    std::optional<Shortcut> found;
    bool grabbed = false;
    {
      std::lock_guard lock(self->mutex_);
      // A key can belong to a chord while its modifiers do not match. With Ctrl+Alt+T registered,
      // T with Ctrl, Alt and Num Lock gives a match; T let go after Ctrl sets only `grabbed`, so
      // the key's state is followed but the handler is not called.
      for (const Grab& g : self->grabs_) {
        if (g.keycode != static_cast<int>(key.keycode)) continue;
        grabbed = true;
        if (g.mask == mask) found = g.shortcut;
      }
      // Copied so the call happens without the mutex: a handler that registers a shortcut runs the
      // grab inline on this thread, which takes the same mutex.
      handler = self->handler_;
    }
    if (!grabbed) return GDK_FILTER_CONTINUE;
    // The key is followed whatever the modifiers: people let Ctrl and Alt go before the key.
    const auto time = static_cast<std::uint32_t>(key.time);
    bool own_press = true;
    if (event->type == KeyPress) own_press = self->repeats_.press(key.keycode, time);
    else self->repeats_.release(key.keycode, time);
    if (!found) return GDK_FILTER_CONTINUE;
    // A repeat of the chord is swallowed, so it does not reach the program's own windows either.
    if (!own_press) return GDK_FILTER_REMOVE;
    if (handler)
      handler(*found, event->type == KeyPress ? ShortcutState::pressed : ShortcutState::released,
              static_cast<std::uint32_t>(key.time));
    return GDK_FILTER_REMOVE;
  }

  GtkThread gtk_;
  GdkDisplay* display_ = nullptr;
  Display* xdisplay_ = nullptr;
  GdkWindow* root_ = nullptr;
  std::shared_ptr<std::weak_ptr<X11Shortcuts>> filter_target_;  // the root window filter's data
  std::mutex mutex_;
  Handler handler_;
  std::vector<Grab> grabs_;
  KeyRepeats repeats_{AutoRepeat::plain};  // GTK thread; as the display reports repeats from attach()
};

}  // namespace

// For a key that is down, a press at 1030 after one at 1000 is a repeat and moves last_press, so
// the limit counts from the latest repeat; one at 4000 would be 2970 ms later and counts as new.
// Unsigned subtraction keeps this right when the server's 32-bit clock wraps. For a key that is
// up, only plain reporting compares times: released at 1500 and pressed at 1500 is a repeat,
// pressed at 1501 is not.
bool KeyRepeats::press(unsigned keycode, std::uint32_t time) {
  Key& key = keys_[keycode];
  const bool repeat = key.down ? time - key.last_press < kHeldLimit
                               : reports_ == AutoRepeat::plain && key.released == time;
  key.down = true;
  key.last_press = time;
  key.released.reset();
  return !repeat;
}

void KeyRepeats::release(unsigned keycode, std::uint32_t time) {
  Key& key = keys_[keycode];
  key.down = false;
  key.released = time;
}

// Each range runs in step on both sides: 0x43 gives XK_a + 2, which is XK_c, and 0x87 gives XK_F1
// + 23, which is XK_F24. Shift is carried by the grab's mask, not by the keysym. A 0 makes grab
// refuse the shortcut.
unsigned long keysym_of(KeyCode code) {
  if (code >= 0x41 && code <= 0x5A) return XK_a + (code - 0x41);
  if (code >= 0x30 && code <= 0x39) return XK_0 + (code - 0x30);
  if (code >= 0x70 && code <= 0x87) return XK_F1 + (code - 0x70);
  if (code >= 0x60 && code <= 0x69) return XK_KP_0 + (code - 0x60);
  switch (code) {
    case 0x25: return XK_Left;
    case 0x26: return XK_Up;
    case 0x27: return XK_Right;
    case 0x28: return XK_Down;
    case 0x24: return XK_Home;
    case 0x23: return XK_End;
    case 0x21: return XK_Page_Up;
    case 0x22: return XK_Page_Down;
    case 0x2D: return XK_Insert;
    case 0x2E: return XK_Delete;
    case 0x1B: return XK_Escape;
    case 0x0D: return XK_Return;
    case 0x20: return XK_space;
    case 0x09: return XK_Tab;
    case 0x08: return XK_BackSpace;
    case 0xC0: return XK_grave;
    case 0xDC: return XK_backslash;
    case 0xDB: return XK_bracketleft;
    case 0xDD: return XK_bracketright;
    case 0xBC: return XK_comma;
    case 0xBB: return XK_equal;
    case 0xBD: return XK_minus;
    case 0xBE: return XK_period;
    case 0xDE: return XK_apostrophe;
    case 0xBA: return XK_semicolon;
    case 0xBF: return XK_slash;
    case 0x14: return XK_Caps_Lock;
    case 0x90: return XK_Num_Lock;
    case 0x91: return XK_Scroll_Lock;
    case 0x2C: return XK_Print;
    case 0x13: return XK_Pause;
    case 0x6B: return XK_KP_Add;
    case 0x6E: return XK_KP_Decimal;
    case 0x6F: return XK_KP_Divide;
    // Above one byte, which keeps the keypad's Enter apart from Return at 0x0D.
    case 0x10D: return XK_KP_Enter;
    case 0x92: return XK_KP_Equal;
    case 0x6A: return XK_KP_Multiply;
    case 0x6D: return XK_KP_Subtract;
    case 0xAF: return XF86XK_AudioRaiseVolume;
    case 0xAE: return XF86XK_AudioLowerVolume;
    case 0xAD: return XF86XK_AudioMute;
    case 0xFA: return XF86XK_AudioPlay;
    case 0x1FA: return XF86XK_AudioPause;
    case 0xB3: return XF86XK_AudioPlay;
    case 0xB2: return XF86XK_AudioStop;
    case 0xB0: return XF86XK_AudioNext;
    case 0xB1: return XF86XK_AudioPrev;
    default: return 0;
  }
}

std::shared_ptr<platform::GlobalShortcuts> make_global_shortcuts(GtkThread gtk, std::optional<std::string> wayland_desktop) {
  if (wayland_desktop)
    return std::make_shared<Refusing>(fmt::format(
        "global shortcuts are not available in this Wayland session ({}); set them in the desktop's keyboard settings",
        *wayland_desktop));
  auto shortcuts = std::make_shared<X11Shortcuts>(gtk);
  // The job holds its own reference, so an attach that finishes after the wait is still valid;
  // when that reference goes, the destructor takes the filter off again.
  auto attached = ask_gtk<bool>(gtk, [shortcuts] { return shortcuts->attach(); }, kGtkLimit);
  if (!attached || !*attached) return std::make_shared<Refusing>("global shortcuts need an X11 display");
  return shortcuts;
}

}  // namespace tolvenmarch::platform::linux
