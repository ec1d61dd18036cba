// Simulated windows: they record what the program did to them and what it sent to their page, and
// let tests act as the desktop (close button, moves, focus) and as the page (calls).
#pragma once

#include <string>
#include <vector>

#include "shell/app.h"

namespace tolvenmarch::shell {

class SimWindow final : public Window {
 public:
  SimWindow(App& app, WindowOptions options);

  void deliver(const std::string& message) override;  // loop thread: recorded
  // The simulated page listens from the start; a test that wants a loading page calls
  // Events::mark_loading and then sends "shell:ready" itself.
  bool ready_at_once() const override { return true; }
  Result<void> start_move_drag() override;
  Result<void> start_resize_drag(ResizeEdge edge) override;
  void save_snapshot(const std::string& path, std::function<void(Result<void>)> done) override;
  Result<void> exclude_from_capture() override;  // recorded as "exclude from capture"

  // Loop thread: the page sends `text` to the program, as a page of our own would.
  void page_sends(std::string_view text);
  // Loop thread: the desktop reports an event (close button, move, resize, focus).
  void desktop_does(const WindowEvent& event) { report(event); }
  // Loop thread: the window moved to a monitor with this many physical pixels per logical pixel.
  void desktop_sets_scale(double scale) { note_scale(scale); }
  // Loop thread: from now on the sizes the program gives the window are not reported by
  // themselves; the test reports them (desktop_does) as a busy window system would: late, or only
  // the last of several.
  void stops_reporting_sizes() { reports_sizes_ = false; }

  // Any thread.
  std::vector<std::string> delivered() const;
  std::vector<std::string> operations() const;  // "show", "hide", "move 1,2", "resize 3x4", "drag", …
  void clear();

 protected:
  void do_show() override;
  void do_present(const std::optional<std::string>& activation_token) override;
  void do_hide() override;
  void do_move(Point position) override;
  void do_resize(Size size) override;
  void do_set_always_on_top(bool on) override;
  void do_set_min_size(Size size) override;                   // "min 420x100"
  Result<void> do_set_ignore_cursor_events(bool on) override;  // "click-through on" / "click-through off"

 private:
  void record(std::string operation);

  App& app_;
  mutable std::mutex mutex_;
  std::vector<std::string> delivered_;
  std::vector<std::string> operations_;
  bool reports_sizes_ = true;  // loop thread only
};

class SimWindowFactory final : public WindowFactory {
 public:
  Result<std::shared_ptr<Window>> create(App& app, const WindowOptions& options) override;
};

}  // namespace tolvenmarch::shell
