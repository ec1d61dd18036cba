// System-wide input on an X11 session for the selection watch, on display connections of its own:
//   mouse and keys   XInput2 raw events on the root window (they reach us whichever window has the
//                    pointer or the focus, and nothing is grabbed or held up); the event's source
//                    device tells simulated input apart: the XTEST devices are the injected ones
//   position         the pointer's root position when the event is read
//   front window     PropertyNotify of _NET_ACTIVE_WINDOW on the root; the window and its process
//                    are read through the desktop (XCB)
//   text cursor      the XFixes name of the cursor shown: "xterm", "text" or "ibeam"
// Events are read on the thread "selection-hooks", started by start(). Keys are mapped only to the
// few virtual keys the watch tells apart (modifiers, A); every other key is one code for all.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/desktop.h"
#include "platform/hooks.h"
#include "util/result.h"

struct _XDisplay;

namespace tolvenmarch::platform::linux {

// The virtual key every key the watch does not tell apart is reported as.
inline constexpr KeyCode kAnyOtherKey = 0xFF;

// The double-click time and distance of the GTK settings. GTK's thread, after GTK started.
DoubleClick gtk_double_click();

class Hooks final : public platform::Hooks {
 public:
  // Connects to the display of DISPLAY; an error when there is none or it lacks XInput 2 or XFixes.
  static Result<std::shared_ptr<Hooks>> open(std::shared_ptr<platform::Desktop> desktop, DoubleClick rule);
  ~Hooks() override;  // stops the thread
  Hooks(const Hooks&) = delete;
  Hooks& operator=(const Hooks&) = delete;

  Result<void> start(InputSink sink) override;
  Result<void> set_keyboard(bool on) override;
  bool cursor_is_ibeam() override;
  DoubleClick double_click() override { return rule_; }

  struct Connection;

 private:
  Hooks(std::unique_ptr<Connection> connection, std::shared_ptr<platform::Desktop> desktop, DoubleClick rule);
  // `keys`: whether start selected the raw keys.
  void run(InputSink sink, bool keys);

  std::unique_ptr<Connection> x_;
  std::shared_ptr<platform::Desktop> desktop_;
  const DoubleClick rule_;
  std::atomic<bool> keyboard_{false};
  std::atomic<bool> stop_{false};
  std::mutex cursor_mutex_;
  std::thread thread_;
};

}  // namespace tolvenmarch::platform::linux
