// Global shortcuts on a real X server, with the server's own keyboard auto-repeat. Runs only where
// TOLVENMARCH_TEST_X11 is set, by the ctest entry that starts Xvfb and openbox; skipped otherwise.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/linux/global_shortcuts.h"
#include "platform/linux/gtk_test_loop.h"

// Last: Xlib's macros clash with names in the headers above.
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

}  // namespace
}  // namespace tolvenmarch::platform::linux
