// Windows: one web view each, created hidden and kept for the life of the program. Show, hide, move
// and resize may be asked from any thread; they run on the event loop in the order asked. The
// window's owner gets its close requests, moves, resizes and focus changes; the page gets the last
// three as the events "window:moved" {x, y, scale}, "window:resized" {width, height, scale} (logical
// pixels, and the physical pixels per logical pixel) and "window:focused" (true or false), sent to
// that window only.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/endpoint.h"
#include "shell/event_loop.h"
#include "util/result.h"

namespace tolvenmarch::shell {

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

// How a window is built. Sizes and positions are logical pixels.
struct WindowOptions {
  std::string label;
  std::string title = "Tolvenmarch";
  std::string page = "index.html";  // path inside the page bundle
  Size size{800, 600};
  std::optional<Size> min_size;
  bool centred = false;
  bool resizable = true;
  bool decorated = true;
  bool skip_taskbar = false;
  bool always_on_top = false;
  bool focus_on_show = true;  // false: showing does not take the keyboard focus
  bool takes_focus = true;    // false: the window never takes the keyboard focus (the quick bar)
  // A window that the window manager keeps (moves, resizes by its edges) but that never takes the
  // keyboard focus, on creation, on show or on a click (the subtitles bar).
  bool never_focused = false;
  // The window and its page are painted on a transparent background: only what the page paints shows.
  bool transparent = false;
};

// The declared main window: 1040 × 700, at least 800 × 560, centred, hidden.
WindowOptions main_window_options();

// The program's window labels: "main", "popup", "quickbar", "subtitles".
inline constexpr std::string_view kWindowLabels[] = {"main", "popup", "quickbar", "subtitles"};
bool is_window_label(std::string_view label);

// A window frame in physical pixels (the monitor's pixels), as the placement code computes it.
struct PhysicalFrame {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// The largest position or size the window system takes (X11 keeps 16-bit signed coordinates).
inline constexpr int kMaxWindowCoordinate = 32767;

// The logical frame of `frame` at `scale` physical pixels per logical pixel, by one saturating
// conversion: NaN gives 0, positions are clamped to ±kMaxWindowCoordinate and sizes to
// 1…kMaxWindowCoordinate; a scale that is not a positive finite number counts as 1.
struct LogicalFrame {
  Point position;
  Size size;
  bool operator==(const LogicalFrame&) const = default;
};
LogicalFrame logical_frame(const PhysicalFrame& frame, double scale);

enum class WindowEventKind { close_requested, moved, resized, focus_changed };

struct WindowEvent {
  WindowEventKind kind;
  Point position;  // moved
  Size size;       // resized
  bool focused = false;  // focus_changed
};

// The last known state of a window, kept up to date on the loop thread.
struct WindowState {
  bool visible = false;
  bool focused = false;
  Point position;
  Size size;
  double scale = 1.0;  // physical pixels per logical pixel
  bool click_through = false;  // mouse input passes through the window (set_ignore_cursor_events)
};

enum class ResizeEdge { north, south, east, west, north_east, north_west, south_east, south_west };

// The edge named by a page ("n", "s", "e", "w", "ne", "nw", "se", "sw"), or none.
std::optional<ResizeEdge> resize_edge_from_word(std::string_view word);

using WindowEventHandler = std::function<void(const WindowEvent&)>;

class Window : public Endpoint, public std::enable_shared_from_this<Window> {
 public:
  Window(EventLoop& loop, WindowOptions options);

  const std::string& label() const override { return options_.label; }  // any thread
  const WindowOptions& options() const { return options_; }            // any thread
  Window* window() override { return this; }
  std::uint64_t page_load() const override { return page_load_.load(); }

  // Loop thread. The page starts loading again (a navigation, a reload, or its web process ended):
  // answers and channel messages for the calls the earlier load made are dropped from now on.
  void begin_page_load() { ++page_load_; }

  // Any thread; queued to the event loop.
  void show();
  void hide();
  // Restores the window from the minimised state, shows it and gives it the keyboard focus; an
  // activation token (startup notification) from the launch that asked for it lets the desktop
  // accept the focus change. On X11 the request carries the server's time when the loop runs it, so
  // the window manager sees it as newer than any input the program simulated before it.
  void present(std::optional<std::string> activation_token = std::nullopt);
  // Places the window at a frame given in physical pixels, converted at the window's scale (see
  // logical_frame).
  void set_frame_physical(const PhysicalFrame& frame);
  void move_to(Point position);
  void resize_to(Size size);
  void set_always_on_top(bool on);
  // The smallest size (logical pixels) the user can resize the window to.
  void set_min_size(Size size);
  // On: every mouse click passes through the window to whatever lies beneath it. `done` runs on
  // the loop thread with the outcome.
  void set_ignore_cursor_events(bool on, std::function<void(Result<void>)> done = {});

  // Any thread. The last known state.
  WindowState state() const;
  // Any thread. The outer frame (the window has no decorations of its own) in physical pixels.
  PhysicalFrame outer_frame_physical() const;

  // Any thread. Replaces the owner's handler; it runs on the loop thread. A close request without a
  // handler hides the window: windows are never destroyed while the program runs.
  void set_event_handler(WindowEventHandler handler);

  // Loop thread. Hand the pointer to the window manager for a move or a resize by an edge, for a
  // page that draws its own title bar and edges. Fail when no button is held.
  virtual Result<void> start_move_drag() = 0;
  virtual Result<void> start_resize_drag(ResizeEdge edge) = 0;

  // Loop thread. Saves what the page shows as a PNG file, then calls `done` on the loop thread.
  // For tests.
  virtual void save_snapshot(const std::string& path, std::function<void(Result<void>)> done) = 0;

  // Loop thread. Keeps the window out of screen captures and screen sharing while the user still
  // sees it; fails where the window system has no such thing.
  virtual Result<void> exclude_from_capture() = 0;

 protected:
  // Loop thread: the desktop side of each operation.
  virtual void do_show() = 0;
  virtual void do_hide() = 0;
  virtual void do_present(const std::optional<std::string>& activation_token) = 0;
  virtual void do_move(Point position) = 0;
  virtual void do_resize(Size size) = 0;
  virtual void do_set_always_on_top(bool on) = 0;
  virtual void do_set_min_size(Size size) = 0;
  virtual Result<void> do_set_ignore_cursor_events(bool on) = 0;

  // Loop thread: the implementation reports what the desktop did.
  void report(const WindowEvent& event);
  void note_visible(bool visible);
  void note_scale(double scale);

  EventLoop& loop_;

 private:
  void queue(std::function<void(Window&)> operation);

  const WindowOptions options_;
  std::atomic<std::uint64_t> page_load_{0};
  mutable std::mutex mutex_;
  WindowState state_;
  std::shared_ptr<WindowEventHandler> handler_;
};

}  // namespace tolvenmarch::shell
