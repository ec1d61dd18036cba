// Global shortcuts on a real X server, with the server's own keyboard auto-repeat. Runs only where
// TOLVENMARCH_TEST_X11 is set, by the ctest entry that starts Xvfb and openbox; skipped otherwise.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtk/gtk.h>

#include "platform/linux/global_shortcuts.h"
#include "platform/linux/gtk_test_loop.h"

// Last: Xlib's macros clash with names in the headers above.
#include <gdk/gdkx.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace tolvenmarch::platform::linux {
namespace {

using namespace std::chrono_literals;

class Presses {
 public:
  void add(ShortcutState state) {
    std::lock_guard lock(mutex_);
    (state == ShortcutState::pressed ? pressed_ : released_)++;
    changed_.notify_all();
  }
  // Waits (at most `limit`) until `count` presses have come; the presses then.
  int wait_for_presses(int count, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return pressed_ >= count; });
    return pressed_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int pressed_ = 0;
  int released_ = 0;
};

// Presses and lets go Ctrl+Alt+`key` through XTest, as a person taps a chord.
void tap_ctrl_alt(Display* display, KeySym key) {
  const int ctrl = XKeysymToKeycode(display, XK_Control_L);
  const int alt = XKeysymToKeycode(display, XK_Alt_L);
  const int code = XKeysymToKeycode(display, key);
  for (auto [keycode, down] : {std::pair{ctrl, true}, {alt, true}, {code, true}, {code, false}, {alt, false}, {ctrl, false}}) {
    XTestFakeKeyEvent(display, keycode, down, CurrentTime);
  }
  XSync(display, False);
}

// Holding Ctrl+Alt+J for longer than the keyboard's repeat delay gives one press of the chord; the
// next press, after the key was let go, gives the second.
TEST(X11Shortcuts, AChordHeldDownFiresOncePerPress) {
  if (!std::getenv("TOLVENMARCH_TEST_X11")) GTEST_SKIP() << "needs the X11 test session";
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  unsigned delay = 0, interval = 0;
  ASSERT_TRUE(XkbGetAutoRepeatRate(display, XkbUseCoreKbd, &delay, &interval));
  XAutoRepeatOn(display);

  auto shortcuts = make_global_shortcuts(gtk_thread(), std::nullopt);
  Presses presses;
  shortcuts->set_handler([&](const Shortcut&, ShortcutState state, std::uint32_t) { presses.add(state); });
  ASSERT_TRUE(shortcuts->register_shortcut(make_shortcut(modifier::kCtrl | modifier::kAlt, 0x4A)));

  const int ctrl = XKeysymToKeycode(display, XK_Control_L);
  const int alt = XKeysymToKeycode(display, XK_Alt_L);
  const int j = XKeysymToKeycode(display, XK_j);
  auto key = [&](int keycode, bool down) {
    XTestFakeKeyEvent(display, keycode, down, CurrentTime);
    XSync(display, False);
  };
  auto tap = [&] {
    key(ctrl, true);
    key(alt, true);
    key(j, true);
    key(j, false);
    key(alt, false);
    key(ctrl, false);
  };
  // The grab is in place once a short press of the chord is heard (a loaded machine may take longer
  // than one try).
  int heard = 0;
  for (int i = 0; i < 20 && heard == 0; ++i) {
    tap();
    heard = presses.wait_for_presses(1, std::chrono::milliseconds(250));
  }
  ASSERT_GE(heard, 1) << "the chord was never heard";
  heard = presses.wait_for_presses(heard + 1, std::chrono::milliseconds(200));

  key(ctrl, true);
  key(alt, true);
  key(j, true);
  // The user holds the chord for the repeat delay and ten repeats more.
  std::this_thread::sleep_for(std::chrono::milliseconds(delay + 10 * interval));
  key(j, false);
  // A person lets go and presses again some tens of milliseconds later; a release and a press at the
  // same server time is how the server reports an auto-repeat.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  key(j, true);
  key(j, false);
  key(alt, false);
  key(ctrl, false);
  // The second press is the marker that every event of the hold has been handled.
  EXPECT_EQ(presses.wait_for_presses(heard + 2), heard + 2);
  EXPECT_TRUE(shortcuts->unregister_all());
  XCloseDisplay(display);
}

// The program ends its shortcuts from another thread than GTK's (on quit, on a settings change): what
// it left on the root window must not outlive it. Under the sanitizers the next chord would otherwise
// reach freed memory.
TEST(X11Shortcuts, ShortcutsEndedOffTheGtkThreadLeaveNothingBehind) {
  if (!std::getenv("TOLVENMARCH_TEST_X11")) GTEST_SKIP() << "needs the X11 test session";
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const Shortcut chord = make_shortcut(modifier::kCtrl | modifier::kAlt, 0x4B);
  {
    auto ended = make_global_shortcuts(gtk_thread(), std::nullopt);
    ASSERT_TRUE(ended->register_shortcut(chord));
    ASSERT_TRUE(ended->unregister_all());
  }
  auto shortcuts = make_global_shortcuts(gtk_thread(), std::nullopt);
  Presses presses;
  shortcuts->set_handler([&](const Shortcut&, ShortcutState state, std::uint32_t) { presses.add(state); });
  ASSERT_TRUE(shortcuts->register_shortcut(chord));
  tap_ctrl_alt(display, XK_k);
  EXPECT_EQ(presses.wait_for_presses(1, 30s), 1);
  EXPECT_TRUE(shortcuts->unregister_all());
  XCloseDisplay(display);
}

// A chord is heard while a window of the program itself has the focus (the main window, opened a
// moment before by another chord or a click), not handed to that window as a plain key; and its
// release is heard too, so the next tap of the chord, a moment later, is a press and not taken for
// the keyboard repeating a key still held.
TEST(X11Shortcuts, AChordIsHeardWhileAWindowOfTheProgramHasTheFocus) {
  if (!std::getenv("TOLVENMARCH_TEST_X11")) GTEST_SKIP() << "needs the X11 test session";
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  auto shortcuts = make_global_shortcuts(gtk_thread(), std::nullopt);
  Presses presses;
  shortcuts->set_handler([&](const Shortcut&, ShortcutState state, std::uint32_t) { presses.add(state); });
  ASSERT_TRUE(shortcuts->register_shortcut(make_shortcut(modifier::kCtrl | modifier::kAlt, 0x50)));

  auto own = std::make_shared<Window>(0);
  auto widget = std::make_shared<GtkWidget*>(nullptr);
  ASSERT_TRUE(run_on_gtk(gtk_thread(), [own, widget] {
    *widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show_all(*widget);
    gtk_window_present(GTK_WINDOW(*widget));
    *own = GDK_WINDOW_XID(gtk_widget_get_window(*widget));
  }, 10s));
  ASSERT_NE(*own, 0u);
  // The window manager gives it the focus once it is mapped (GTK keeps the focus on a child of it).
  auto focus_is_own = [&] {
    Window focused = 0, root = 0, parent = 0, *children = nullptr;
    int revert = 0;
    unsigned count = 0;
    XGetInputFocus(display, &focused, &revert);
    if (focused == *own) return true;
    if (focused <= PointerRoot || !XQueryTree(display, focused, &root, &parent, &children, &count)) return false;
    if (children) XFree(children);
    return parent == *own;
  };
  bool focused = false;
  for (auto end = std::chrono::steady_clock::now() + 30s; !focused && std::chrono::steady_clock::now() < end;) {
    focused = focus_is_own();
    if (!focused) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(focused) << "the program's window never had the focus";

  tap_ctrl_alt(display, XK_p);
  EXPECT_EQ(presses.wait_for_presses(1, 30s), 1);
  tap_ctrl_alt(display, XK_p);
  EXPECT_EQ(presses.wait_for_presses(2, 30s), 2);
  EXPECT_TRUE(shortcuts->unregister_all());
  run_on_gtk(gtk_thread(), [widget] { gtk_widget_destroy(*widget); }, 10s);
  XCloseDisplay(display);
}

}  // namespace
}  // namespace tolvenmarch::platform::linux
