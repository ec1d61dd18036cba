/*
 * Carries requests for a window to the event loop, and what the desktop did back to its owner and
 * its page. A request from any thread is wrapped as an operation that later calls the matching do_
 * method; the desktop side then answers through report, note_visible and note_scale, which update
 * the state under the mutex. Because of this round trip, state() can still give the old position
 * or size right after a move or resize was asked for.
 */
#include "shell/window.h"

#include "shell/events.h"
#include "util/saturate.h"

#include <algorithm>
#include <cmath>

namespace tolvenmarch::shell {

bool is_window_label(std::string_view label) {
  for (std::string_view known : kWindowLabels) {
    if (label == known) return true;
  }
  return false;
}

LogicalFrame logical_frame(const PhysicalFrame& frame, double scale) {
  // A zero scale would otherwise divide into infinities or NaN. At scale 1.5, x = 300 becomes 200;
  // a width of 0 still comes out as 1, the lower bound for sizes.
  if (!std::isfinite(scale) || scale <= 0) scale = 1;
  return LogicalFrame{
      Point{saturate::round_to<int>(frame.x / scale, -kMaxWindowCoordinate, kMaxWindowCoordinate),
            saturate::round_to<int>(frame.y / scale, -kMaxWindowCoordinate, kMaxWindowCoordinate)},
      Size{saturate::round_to<int>(frame.width / scale, 1, kMaxWindowCoordinate),
           saturate::round_to<int>(frame.height / scale, 1, kMaxWindowCoordinate)}};
}

WindowOptions main_window_options() {
  WindowOptions options;
  options.label = "main";
  options.size = {1040, 700};
  options.min_size = Size{800, 560};
  options.centred = true;
  return options;
}

std::optional<ResizeEdge> resize_edge_from_word(std::string_view word) {
  if (word == "n") return ResizeEdge::north;
  if (word == "s") return ResizeEdge::south;
  if (word == "e") return ResizeEdge::east;
  if (word == "w") return ResizeEdge::west;
  if (word == "ne") return ResizeEdge::north_east;
  if (word == "nw") return ResizeEdge::north_west;
  if (word == "se") return ResizeEdge::south_east;
  if (word == "sw") return ResizeEdge::south_west;
  return std::nullopt;
}

Window::Window(EventLoop& loop, WindowOptions options) : loop_(loop), options_(std::move(options)) {
  // The requested size stands until the first resized report; the position stays at 0, 0 until the
  // first moved one.
  state_.size = options_.size;
}

void Window::queue(std::function<void(Window&)> operation) {
  // The weak pointer keeps a waiting operation from prolonging the window's life: if the window is
  // gone by then, the operation is dropped. It is also empty until a shared_ptr owns the window,
  // so a request made in a constructor would be lost.
  loop_.post([weak = weak_from_this(), operation = std::move(operation)] {
    if (auto self = weak.lock()) operation(*self);
  });
}

void Window::show() {
  queue([](Window& w) { w.do_show(); });
}

void Window::present(std::optional<std::string> activation_token) {
  queue([token = std::move(activation_token)](Window& w) { w.do_present(token); });
}

void Window::set_frame_physical(const PhysicalFrame& frame) {
  // The scale is read when the operation runs, so a note_scale made while it waited counts. Both
  // steps share one operation, so no other queued request comes between them.
  queue([frame](Window& w) {
    const LogicalFrame logical = logical_frame(frame, w.state().scale);
    w.do_move(logical.position);
    w.do_resize(logical.size);
  });
}

void Window::hide() {
  queue([](Window& w) { w.do_hide(); });
}

void Window::move_to(Point position) {
  queue([position](Window& w) { w.do_move(position); });
}

void Window::resize_to(Size size) {
  queue([size](Window& w) { w.do_resize(size); });
}

void Window::set_always_on_top(bool on) {
  queue([on](Window& w) { w.do_set_always_on_top(on); });
}

void Window::set_min_size(Size size) {
  queue([size](Window& w) { w.do_set_min_size(size); });
}

void Window::set_ignore_cursor_events(bool on, std::function<void(Result<void>)> done) {
  queue([on, done = std::move(done)](Window& w) {
    Result<void> applied = w.do_set_ignore_cursor_events(on);
    if (applied) {
      // Recorded only on success. The lock ends before done runs, so done may call state(), which
      // takes this non-recursive mutex again.
      std::lock_guard lock(w.mutex_);
      w.state_.click_through = on;
    }
    if (done) done(applied);
  });
}

PhysicalFrame Window::outer_frame_physical() const {
  const WindowState now = state();
  return PhysicalFrame{now.position.x * now.scale, now.position.y * now.scale, now.size.width * now.scale,
                       now.size.height * now.scale};
}

WindowState Window::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void Window::set_event_handler(WindowEventHandler handler) {
  // An empty handler is stored as null, which is what report tests before it falls back to hiding.
  auto shared = handler ? std::make_shared<WindowEventHandler>(std::move(handler)) : nullptr;
  std::lock_guard lock(mutex_);
  handler_ = std::move(shared);
}

void Window::note_visible(bool visible) {
  std::lock_guard lock(mutex_);
  state_.visible = visible;
}

void Window::note_scale(double scale) {
  std::lock_guard lock(mutex_);
  state_.scale = scale;
}

void Window::report(const WindowEvent& event) {
  // A shared copy lets the handler run outside the lock, where it may call state() or replace
  // itself without being destroyed mid-call. The state is updated first, so the handler already
  // sees the new values.
  std::shared_ptr<WindowEventHandler> handler;
  {
    std::lock_guard lock(mutex_);
    switch (event.kind) {
      case WindowEventKind::moved: state_.position = event.position; break;
      case WindowEventKind::resized: state_.size = event.size; break;
      case WindowEventKind::focus_changed: state_.focused = event.focused; break;
      case WindowEventKind::close_requested: break;
    }
    handler = handler_;
  }
  if (handler) {
    (*handler)(event);
  } else if (event.kind == WindowEventKind::close_requested) {
    do_hide();
  }
  const double scale = state().scale;
  auto pair = [scale](std::string_view a, int first, std::string_view b, int second) {
    json::Writer w;
    w.begin_object();
    w.field(a, first);
    w.field(b, second);
    w.field("scale", scale);
    w.end_object();
    return WireJson::from_text(w.take());
  };
  switch (event.kind) {
    case WindowEventKind::moved: deliver(event_message("window:moved", pair("x", event.position.x, "y", event.position.y))); break;
    case WindowEventKind::resized:
      deliver(event_message("window:resized", pair("width", event.size.width, "height", event.size.height)));
      break;
    case WindowEventKind::focus_changed: deliver(event_message("window:focused", event.focused)); break;
    case WindowEventKind::close_requested: break;
  }
}

}  // namespace tolvenmarch::shell
