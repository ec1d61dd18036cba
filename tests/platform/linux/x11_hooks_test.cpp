// The selection watch's X11 hooks on a real X server (XInput2 raw events, XTEST devices as the
// injected ones, _NET_ACTIVE_WINDOW changes, the XFixes cursor name). Runs only where
// TOLVENMARCH_TEST_X11 is set, by the ctest entry that starts Xvfb and openbox; skipped otherwise.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/linux/desktop.h"
#include "platform/linux/hooks.h"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

namespace tolvenmarch::platform::linux {
namespace {

using namespace std::chrono_literals;

class Collected {
 public:
  void add(const InputEvent& event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
    changed_.notify_all();
  }
  // Waits up to `limit` for an event that `match` accepts.
  template <typename T, typename F>
  std::optional<T> wait_for(F match, std::chrono::milliseconds limit = 2s) {
    std::unique_lock lock(mutex_);
    std::optional<T> found;
    changed_.wait_for(lock, limit, [&] {
      for (const auto& e : events_)
        if (const T* typed = std::get_if<T>(&e); typed && match(*typed)) return (found = *typed).has_value();
      return false;
    });
    return found;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  // Waits up to `limit` until `n` events that `match` accepts have come.
  template <typename T, typename F>
  bool wait_for_count(F match, std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return count_locked<T>(match) >= n; });
  }
  template <typename T, typename F>
  std::size_t count(F match) {
    std::lock_guard lock(mutex_);
    return count_locked<T>(match);
  }
  std::size_t keys() {
    return count<KeyboardEvent>([](const KeyboardEvent&) { return true; });
  }

 private:
  template <typename T, typename F>
  std::size_t count_locked(F match) const {
    std::size_t n = 0;
    for (const auto& e : events_)
      if (const T* typed = std::get_if<T>(&e); typed && match(*typed)) ++n;
    return n;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<InputEvent> events_;
};

class X11Hooks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("TOLVENMARCH_TEST_X11")) GTEST_SKIP() << "needs the X11 test session";
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    desktop_ = Desktop::connect();
    auto hooks = Hooks::open(desktop_, {400, 5});
    ASSERT_TRUE(hooks) << hooks.error();
    hooks_ = *hooks;
    // The watch hears the root window from the moment start returns.
    ASSERT_TRUE(hooks_->start([this](const InputEvent& e) { collected_.add(e); }));
  }
  void TearDown() override {
    hooks_.reset();
    if (display_) XCloseDisplay(display_);
  }
  void key(KeySym sym) {
    ::KeyCode code = XKeysymToKeycode(display_, sym);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XFlush(display_);
  }
  // A left click on the root window, which the watch always hears: the server hands it the events in
  // order, so once the click's release is collected every event sent before it has been read.
  // False when it never came.
  bool mark() {
    auto left_up = [](const MouseEvent& e) { return e.button == MouseButton::left && !e.down; };
    const std::size_t before = collected_.count<MouseEvent>(left_up);
    XTestFakeMotionEvent(display_, -1, 7, 7, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XFlush(display_);
    return collected_.wait_for_count<MouseEvent>(left_up, before + 1, 30s);
  }

  Display* display_ = nullptr;
  std::shared_ptr<Desktop> desktop_;
  std::shared_ptr<Hooks> hooks_;
  Collected collected_;
};

TEST_F(X11Hooks, SimulatedClicksArriveAsInjectedWithThePointerPosition) {
  EXPECT_EQ(hooks_->double_click(), (DoubleClick{400, 5}));
  XTestFakeMotionEvent(display_, -1, 123, 45, CurrentTime);
  XTestFakeButtonEvent(display_, 1, True, CurrentTime);
  XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  XTestFakeButtonEvent(display_, 3, True, CurrentTime);
  XTestFakeButtonEvent(display_, 3, False, CurrentTime);
  XFlush(display_);
  auto left_up = collected_.wait_for<MouseEvent>([](const MouseEvent& e) { return e.button == MouseButton::left && !e.down; });
  ASSERT_TRUE(left_up);
  EXPECT_EQ(left_up->at, (Point{123, 45}));
  EXPECT_TRUE(left_up->injected);
  auto right = collected_.wait_for<MouseEvent>([](const MouseEvent& e) { return e.button == MouseButton::right; });
  ASSERT_TRUE(right);
  EXPECT_TRUE(right->down);
}

TEST_F(X11Hooks, KeysArriveOnlyWhileTheKeyboardWatchIsOn) {
  key(XK_b);
  ASSERT_TRUE(mark());
  EXPECT_EQ(collected_.keys(), 0u);
  ASSERT_TRUE(hooks_->set_keyboard(true));
  // The hook thread changes its selection in its own time (late on a loaded machine): A is pressed,
  // each time followed by a mark, until the watch hears it before the mark.
  auto a_down = [](const KeyboardEvent& e) { return e.code == key::kA && e.down; };
  for (auto end = std::chrono::steady_clock::now() + 60s;
       collected_.count<KeyboardEvent>(a_down) == 0 && std::chrono::steady_clock::now() < end;) {
    key(XK_a);
    ASSERT_TRUE(mark());
  }
  auto a = collected_.wait_for<KeyboardEvent>(a_down, 0ms);
  ASSERT_TRUE(a) << "the watch never heard the keys";
  EXPECT_TRUE(a->injected);
  key(XK_b);
  EXPECT_TRUE(collected_.wait_for<KeyboardEvent>([](const KeyboardEvent& e) { return e.code == kAnyOtherKey; }, 30s));
  // Off: from the moment set_keyboard returns no key is reported.
  ASSERT_TRUE(hooks_->set_keyboard(false));
  ASSERT_TRUE(mark());
  collected_.clear();
  key(XK_c);
  ASSERT_TRUE(mark());
  EXPECT_EQ(collected_.keys(), 0u);
}

TEST_F(X11Hooks, AChangeOfTheWindowInFrontIsReported) {
  Window root = DefaultRootWindow(display_);
  Window window = XCreateSimpleWindow(display_, root, 0, 0, 50, 50, 0, 0, 0);
  Atom active = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
  XChangeProperty(display_, root, active, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&window), 1);
  XFlush(display_);
  EXPECT_TRUE(collected_.wait_for<ForegroundEvent>([](const ForegroundEvent&) { return true; }));
  XDestroyWindow(display_, window);
}

// The window manager's arrow over the root window is no text cursor.
TEST_F(X11Hooks, TheArrowOverTheRootIsNoTextCursor) {
  XTestFakeMotionEvent(display_, -1, 5, 5, CurrentTime);
  XSync(display_, False);
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(hooks_->cursor_is_ibeam());
}

}  // namespace
}  // namespace tolvenmarch::platform::linux
