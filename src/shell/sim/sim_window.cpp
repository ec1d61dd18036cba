/*
 * Stands in for a desktop window by keeping two lists, the messages delivered to the page and the
 * operations asked of the window, as text that tests can compare. Showing, hiding, moving and
 * resizing also feed the resulting state or event back through the Window base class, as a desktop
 * would. One mutex guards both lists, and readers get copies.
 */
#include "shell/sim/sim_window.h"

#include <fmt/format.h>

namespace tolvenmarch::shell {

SimWindow::SimWindow(App& app, WindowOptions options) : Window(app.loop(), std::move(options)), app_(app) {}

void SimWindow::deliver(const std::string& message) {
  std::lock_guard lock(mutex_);
  delivered_.push_back(message);
}

// The lock is released on return, so whatever a later report() triggers can read operations()
// without deadlocking on the mutex.
void SimWindow::record(std::string operation) {
  std::lock_guard lock(mutex_);
  operations_.push_back(std::move(operation));
}

Result<void> SimWindow::start_move_drag() {
  record("drag");
  return {};
}

Result<void> SimWindow::start_resize_drag(ResizeEdge edge) {
  record(fmt::format("resize drag {}", static_cast<int>(edge)));
  return {};
}

void SimWindow::save_snapshot(const std::string&, std::function<void(Result<void>)> done) {
  // `done` is called before this function returns, so callers must be ready for the answer at
  // once.
  done(fail("a simulated window has no picture"));
}

void SimWindow::page_sends(std::string_view text) {
  // shared_from_this() needs the window to be owned by a shared_ptr, as those made by
  // SimWindowFactory are.
  app_.bridge().receive(std::static_pointer_cast<Endpoint>(shared_from_this()), text);
}

std::vector<std::string> SimWindow::delivered() const {
  std::lock_guard lock(mutex_);
  return delivered_;
}

std::vector<std::string> SimWindow::operations() const {
  std::lock_guard lock(mutex_);
  return operations_;
}

void SimWindow::clear() {
  std::lock_guard lock(mutex_);
  delivered_.clear();
  operations_.clear();
}

void SimWindow::do_show() {
  note_visible(true);
  record("show");
}

void SimWindow::do_present(const std::optional<std::string>& activation_token) {
  note_visible(true);
  record(activation_token ? "present " + *activation_token : std::string("present"));
}

void SimWindow::do_hide() {
  note_visible(false);
  record("hide");
}

void SimWindow::do_move(Point position) {
  record(fmt::format("move {},{}", position.x, position.y));
  // The move is reported within the same call, after it is recorded: a move to 1,2 adds "move 1,2"
  // and then sends a moved event with that position.
  report({WindowEventKind::moved, position, {}, false});
}

void SimWindow::do_resize(Size size) {
  record(fmt::format("resize {}x{}", size.width, size.height));
  // After stops_reporting_sizes() the request is still recorded, but the resized event is left to
  // the test.
  if (reports_sizes_) report({WindowEventKind::resized, {}, size, false});
}

void SimWindow::do_set_always_on_top(bool on) { record(on ? "on top" : "not on top"); }

void SimWindow::do_set_min_size(Size size) { record(fmt::format("min {}x{}", size.width, size.height)); }

Result<void> SimWindow::do_set_ignore_cursor_events(bool on) {
  record(on ? "click-through on" : "click-through off");
  return {};
}

Result<void> SimWindow::exclude_from_capture() {
  record("exclude from capture");
  return {};
}

Result<std::shared_ptr<Window>> SimWindowFactory::create(App& app, const WindowOptions& options) {
  return std::make_shared<SimWindow>(app, options);
}

}  // namespace tolvenmarch::shell
