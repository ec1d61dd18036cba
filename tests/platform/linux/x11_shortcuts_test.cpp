// Global shortcuts on a real X server, with the server's own keyboard auto-repeat. Runs only where
// TOLVENMARCH_TEST_X11 is set, by the ctest entry that starts Xvfb and openbox; skipped otherwise.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <cstdlib>
#include <map>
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

// The presses the shortcuts' handler hears, by the chord's key.
class Heard {
 public:
  void add(const Shortcut& shortcut, ShortcutState state) {
    if (state != ShortcutState::pressed) return;
    std::lock_guard lock(mutex_);
    presses_[shortcut.key]++;
    changed_.notify_all();
  }
  // Waits (at most `limit`) until `count` presses of `key` have come; the presses of it then.
  int wait_for_presses(KeyCode key, int count, std::chrono::milliseconds limit = 30s) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return presses_[key] >= count; });
    return presses_[key];
  }
  int presses(KeyCode key) {
    std::lock_guard lock(mutex_);
    return presses_[key];
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<KeyCode, int> presses_;
};

// The program's global shortcuts, their presses counted (the count outlives them).
struct CountedShortcuts {
  CountedShortcuts() {
    shortcuts->set_handler([this](const Shortcut& s, ShortcutState state, std::uint32_t) { heard.add(s, state); });
  }
  Heard heard;
  std::shared_ptr<platform::GlobalShortcuts> shortcuts = make_global_shortcuts(gtk_thread(), std::nullopt);
};

// The key events of one X key as they reach the program's display connection, read by a root window
// filter of its own that runs before the shortcuts' filter (it is added first) and lets every event
// pass: the presses the X server sent, repeats included, and their server times.
class KeyEvents {
 public:
  struct Event {
    bool press;
    Time time;
  };
  explicit KeyEvents(unsigned keycode) : state_(std::make_shared<State>(keycode)) {
    run_on_gtk(gtk_thread(), [state = state_] {
      gdk_window_add_filter(gdk_get_default_root_window(), &KeyEvents::filter, state.get());
    }, 10s);
  }
  // The filter's state lives until the GTK thread has removed the filter.
  ~KeyEvents() {
    run_on_gtk(gtk_thread(), [state = state_] {
      gdk_window_remove_filter(gdk_get_default_root_window(), &KeyEvents::filter, state.get());
    }, 10s);
  }
  std::vector<Event> events() {
    std::lock_guard lock(state_->mutex);
    return state_->events;
  }
  int presses() {
    int n = 0;
    for (const Event& e : events()) n += e.press;
    return n;
  }

 private:
  struct State {
    explicit State(unsigned keycode) : keycode(keycode) {}
    const unsigned keycode;
    std::mutex mutex;
    std::vector<Event> events;
  };

  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* state = static_cast<State*>(data);
    const auto* event = static_cast<XEvent*>(native);
    if ((event->type == KeyPress || event->type == KeyRelease) && event->xkey.keycode == state->keycode) {
      std::lock_guard lock(state->mutex);
      state->events.push_back({event->type == KeyPress, event->xkey.time});
    }
    return GDK_FILTER_CONTINUE;
  }

  std::shared_ptr<State> state_;
};

// Sets how the X server reports held keys to the program's display connection (GDK asks for
// detectable auto-repeat when it opens the display), for the shortcuts made while it lives.
class AutoRepeatOfTheProgram {
 public:
  explicit AutoRepeatOfTheProgram(AutoRepeat reports) { set(reports == AutoRepeat::detectable); }
  ~AutoRepeatOfTheProgram() { set(true); }

 private:
  static void set(bool detectable) {
    run_on_gtk(gtk_thread(), [detectable] {
      XkbSetDetectableAutoRepeat(gdk_x11_get_default_xdisplay(), detectable, nullptr);
      XSync(gdk_x11_get_default_xdisplay(), False);
    }, 10s);
  }
};

// Sends key events through XTest, each handled by the server before the next is sent.
void keys(Display* display, std::initializer_list<std::pair<KeySym, bool>> events) {
  for (auto [key, down] : events) {
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), down, CurrentTime);
    XSync(display, False);
  }
}

// Presses and lets go Ctrl+Alt+`key` through XTest, as a person taps a chord.
void tap_ctrl_alt(Display* display, KeySym key) {
  keys(display, {{XK_Control_L, true}, {XK_Alt_L, true}, {key, true}, {key, false}, {XK_Alt_L, false}, {XK_Control_L, false}});
}

// The least time a person takes between letting a key go and pressing it again, which plain
// auto-repeat needs to tell the next press from a repeat (a release and a press at one server time).
// The server has stamped the release before the pause begins (keys() waits for it), so the next
// press carries a later time however busy the machine is.
void pause_between_taps() { std::this_thread::sleep_for(50ms); }

constexpr unsigned kCtrlAlt = modifier::kCtrl | modifier::kAlt;
// Tapped after the input under test: the server hands the program its events in order, so once the
// marker's press is heard every event before it has been through the shortcuts' filter.
const Shortcut kMarker = make_shortcut(kCtrlAlt, 0x4D);  // Ctrl+Alt+M

// Holding Ctrl+Alt+J for longer than the keyboard's repeat delay gives one press of the chord; the
// next press, after the key was let go, gives the second. So with both ways the X server has of
// reporting the repeats.
TEST(X11Shortcuts, AChordHeldDownFiresOncePerPress) {
  if (!std::getenv("TOLVENMARCH_TEST_X11")) GTEST_SKIP() << "needs the X11 test session";
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  unsigned delay = 0, interval = 0;
  ASSERT_TRUE(XkbGetAutoRepeatRate(display, XkbUseCoreKbd, &delay, &interval));
  XAutoRepeatOn(display);
  const Shortcut chord = make_shortcut(kCtrlAlt, 0x4A);

  for (AutoRepeat reports : {AutoRepeat::detectable, AutoRepeat::plain}) {
    SCOPED_TRACE(reports == AutoRepeat::detectable ? "detectable auto-repeat" : "plain auto-repeat");
    AutoRepeatOfTheProgram repeating(reports);
    KeyEvents reached(XKeysymToKeycode(display, XK_j));
    CountedShortcuts counted;
    auto& [heard, shortcuts] = counted;
    ASSERT_TRUE(shortcuts->register_shortcut(chord));
    ASSERT_TRUE(shortcuts->register_shortcut(kMarker));

    tap_ctrl_alt(display, XK_j);
    ASSERT_EQ(heard.wait_for_presses(chord.key, 1), 1) << "the chord was never heard";
    pause_between_taps();
    keys(display, {{XK_Control_L, true}, {XK_Alt_L, true}, {XK_j, true}});
    // The user holds the chord for the repeat delay and ten repeats more...
    std::this_thread::sleep_for(std::chrono::milliseconds(delay + 10 * interval));
    // ...lets go of the key and presses it again.
    keys(display, {{XK_j, false}});
    pause_between_taps();
    keys(display, {{XK_j, true}, {XK_j, false}, {XK_Alt_L, false}, {XK_Control_L, false}});
    tap_ctrl_alt(display, XK_m);
    ASSERT_EQ(heard.wait_for_presses(kMarker.key, 1), 1) << "the marker was never heard";

    EXPECT_GT(reached.presses(), 3) << "the server never repeated the held key";
    EXPECT_EQ(heard.presses(chord.key), 3);
    EXPECT_TRUE(shortcuts->unregister_all());
  }
  XCloseDisplay(display);
}

// A person taps a chord twice in quick succession. On a busy machine the X server reads both taps
// at once and stamps them with the time it reads them, so the first release and the second press
// carry one server time, as a repeat would with plain auto-repeat: with the program's detectable
// auto-repeat the second press is heard all the same. The taps are sent in one go until the server
// has given a release and the next press one time.
TEST(X11Shortcuts, TwoTapsTheServerReadsAtOnceAreTwoPresses) {
  if (!std::getenv("TOLVENMARCH_TEST_X11")) GTEST_SKIP() << "needs the X11 test session";
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  KeyEvents reached(XKeysymToKeycode(display, XK_q));
  CountedShortcuts counted;
  auto& [heard, shortcuts] = counted;
  const Shortcut chord = make_shortcut(kCtrlAlt, 0x51);
  ASSERT_TRUE(shortcuts->register_shortcut(chord));
  ASSERT_TRUE(shortcuts->register_shortcut(kMarker));

  // Whether some release of Q reached the program with the time of the press after it.
  auto one_time = [&] {
    auto events = reached.events();
    for (std::size_t i = 1; i < events.size(); ++i)
      if (events[i].press && !events[i - 1].press && events[i].time == events[i - 1].time) return true;
    return false;
  };
  for (int round = 1; round <= 20 && !one_time(); ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    for (auto [key, down] : {std::pair{XK_Control_L, true}, {XK_Alt_L, true}, {XK_q, true}, {XK_q, false}, {XK_q, true},
                             {XK_q, false}, {XK_Alt_L, false}, {XK_Control_L, false}})
      XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), down, CurrentTime);
    XSync(display, False);
    tap_ctrl_alt(display, XK_m);
    ASSERT_EQ(heard.wait_for_presses(kMarker.key, round), round) << "the marker was never heard";
    ASSERT_EQ(heard.presses(chord.key), 2 * round);
  }
  EXPECT_TRUE(one_time()) << "the server never gave a release and the next press one time";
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
  const Shortcut chord = make_shortcut(kCtrlAlt, 0x4B);
  {
    auto ended = make_global_shortcuts(gtk_thread(), std::nullopt);
    ASSERT_TRUE(ended->register_shortcut(chord));
    ASSERT_TRUE(ended->unregister_all());
  }
  CountedShortcuts counted;
  auto& [heard, shortcuts] = counted;
  ASSERT_TRUE(shortcuts->register_shortcut(chord));
  tap_ctrl_alt(display, XK_k);
  EXPECT_EQ(heard.wait_for_presses(chord.key, 1), 1);
  EXPECT_TRUE(shortcuts->unregister_all());
  XCloseDisplay(display);
}

// The GTK loop busy past the registration's bound (a save on a slow disk in its way, once): the
// registration answers pending, not refused, and the grab is made when the loop gets to it, so the chord
// works; a release asked for after it is made after it, too.
TEST(X11Shortcuts, AGrabTheBusyLoopGetsToLateIsStillMade) {
  if (!std::getenv("TOLVENMARCH_TEST_X11")) GTEST_SKIP() << "needs the X11 test session";
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  CountedShortcuts counted;
  auto& [heard, shortcuts] = counted;
  const Shortcut chord = make_shortcut(kCtrlAlt, 0x55);  // Ctrl+Alt+U
  auto busy = std::make_shared<std::promise<void>>();
  auto started = std::make_shared<std::promise<void>>();
  std::shared_future<void> free_again = busy->get_future().share();
  auto holding = started->get_future();
  gtk_thread().post([started, free_again] {
    started->set_value();
    free_again.wait_for(60s);  // bounded only so that a failing test ends
  });
  ASSERT_EQ(holding.wait_for(30s), std::future_status::ready);
  auto registered = shortcuts->register_shortcut(chord);  // waits out its bound
  ASSERT_TRUE(registered) << registered.error();
  EXPECT_EQ(*registered, Registration::pending);
  busy->set_value();
  ASSERT_TRUE(run_on_gtk(gtk_thread(), [] {}, 30s));  // the loop got through what was asked of it
  tap_ctrl_alt(display, XK_u);
  EXPECT_EQ(heard.wait_for_presses(chord.key, 1), 1) << "the late grab was not made";

  // Busy again: the release asked for meanwhile is made when the loop gets to it.
  auto busy_again = std::make_shared<std::promise<void>>();
  std::shared_future<void> free_once_more = busy_again->get_future().share();
  gtk_thread().post([free_once_more] { free_once_more.wait_for(60s); });
  EXPECT_FALSE(shortcuts->unregister_all());
  busy_again->set_value();
  ASSERT_TRUE(run_on_gtk(gtk_thread(), [] {}, 30s));
  ASSERT_TRUE(shortcuts->register_shortcut(kMarker));
  tap_ctrl_alt(display, XK_u);
  tap_ctrl_alt(display, XK_m);
  ASSERT_EQ(heard.wait_for_presses(kMarker.key, 1), 1) << "the marker was never heard";
  EXPECT_EQ(heard.presses(chord.key), 1) << "the chord was still grabbed after its late release";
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
  CountedShortcuts counted;
  auto& [heard, shortcuts] = counted;
  const Shortcut chord = make_shortcut(kCtrlAlt, 0x50);
  ASSERT_TRUE(shortcuts->register_shortcut(chord));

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
  EXPECT_EQ(heard.wait_for_presses(chord.key, 1), 1);
  tap_ctrl_alt(display, XK_p);
  EXPECT_EQ(heard.wait_for_presses(chord.key, 2), 2);
  EXPECT_TRUE(shortcuts->unregister_all());
  run_on_gtk(gtk_thread(), [widget] { gtk_widget_destroy(*widget); }, 10s);
  XCloseDisplay(display);
}

}  // namespace
}  // namespace tolvenmarch::platform::linux
