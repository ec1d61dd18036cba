// The subtitles window: the borderless, transparent, always-on-top bar in which a meeting's live
// transcript shows. It is made once, hidden, at start and lives as long as the program; a meeting
// start shows it, the page's close button and the meeting toggle hide it. Here: where it goes when
// shown (centred near the bottom of the work area, or back where it was hidden), how its size
// follows the page's requests and the user's own resizing (`subtitles:resized`), and the
// click-through pass that lets clicks fall through the text area while the header and the edges
// stay clickable. The geometry itself is in subtitles/geometry.h.
//
// Places are physical pixels anchored at the bottom edge, so a change of height leaves the bar's
// bottom where it was; sizes from the page are logical pixels. Rounding is half away from zero.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/desktop.h"
#include "shell/window.h"
#include "subtitles/geometry.h"
#include "util/clock.h"
#include "util/env.h"
#include "util/result.h"

namespace tolvenmarch::shell {
class App;
class CommandTable;
}  // namespace tolvenmarch::shell

namespace tolvenmarch::subtitles {

inline constexpr std::string_view kLabel = "subtitles";

inline constexpr std::chrono::milliseconds kClickThroughPeriod{60};
// A place the program applied counts as its own while its age is at most this.
inline constexpr std::chrono::nanoseconds kOwnChangeWindow{499'999'999};
// A fit this soon after the user's own resize leaves the bar where the user put it.
inline constexpr std::chrono::milliseconds kUserResizeWindow{400};

// The environment switch that lets the bar show in screen captures (for tests): exactly "1".
inline constexpr std::string_view kCaptureSwitch = "TOLVENMARCH_TEST_CAPTURE_SUBTITLES";

// Where the bar runs: inside the program, or as the stand-alone bar process (`--subtitles-bar`),
// which ends when its page hides the bar.
enum class Mode { in_program, stand_alone };

// What the window still has to be told: the newest wish of each kind, taken by the loop thread.
struct WindowWork {
  std::optional<shell::Size> min_before;  // a lowered minimum size, set before the place
  std::optional<SubtitlesPlace> place;
  std::optional<shell::Size> min_after;  // a raised minimum size, set after the place
};

// The bar's fields. All optional fields start absent and all flags false.
struct SubtitlesFields {
  std::optional<LogicalSize> size;  // asked by the page or made by the user; absent: 760 × 150
  std::optional<LogicalSize> fit;   // the least the page's content needs; absent: 420 × 100
  std::optional<clock::Instant> user_resized_at;
  std::optional<std::pair<SubtitlesPlace, clock::Instant>> app_place;  // the program's last place, and when
  // Sizes the window was told to take and has not reported yet, oldest first. A busy window system
  // reports them late, or only the last of them.
  std::vector<PhysicalSize> told_sizes;
  std::optional<SubtitlesPlace> remembered;  // where the bar was at the last hide, until the next show
  bool visible = false;
  bool interactive = false;  // the page's look panel is open: every click is the bar's
  bool placed = false;       // shown at least once
  std::optional<bool> click_through;  // the setting last applied successfully
  WindowWork unapplied;
};

// One per process, under the application's managed state. One lock over every field, held only
// to read or change them: never across a window call or a question to the desktop.
class SubtitlesState {
 public:
  // A copy of the fields.
  SubtitlesFields fields() const;

  // Runs `change` on the fields under the lock and answers what it answers. A change that shows
  // the bar wakes wait_until_visible.
  template <typename F>
  auto with(F&& change) {
    std::lock_guard lock(mutex_);
    const bool was_visible = fields_.visible;
    if constexpr (std::is_void_v<std::invoke_result_t<F&, SubtitlesFields&>>) {
      change(fields_);
      if (!was_visible && fields_.visible) shown_.notify_all();
    } else {
      auto answer = change(fields_);
      if (!was_visible && fields_.visible) shown_.notify_all();
      return answer;
    }
  }

  // Waits until the bar is visible, for at most `limit`; answers whether it is.
  bool wait_until_visible(std::chrono::milliseconds limit);

 private:
  mutable std::mutex mutex_;
  std::condition_variable shown_;
  SubtitlesFields fields_;
};

// The window's options: 760 × 150, at least 420 × 100, resizable, transparent, undecorated, always
// on top, never focused, no taskbar button.
shell::WindowOptions window_options();

// The bar's operations on the `subtitles` window, with the desktop's monitors and pointer. Managed
// beside its state; every operation is a silent success when the window does not exist.
//
// Each operation asks the desktop and the window what it needs first, then decides under the
// state's lock, then lets go of the lock before the window hears of it. Sizes, places and minimum
// sizes go through the state (`unapplied`) to the loop thread, which takes the newest wish and tells
// the window, followed by a show or a hide when the operation was one: two threads that decide one
// after the other can never leave the window at the older one's place.
class SubtitlesBar {
 public:
  SubtitlesBar(shell::App& app, std::shared_ptr<platform::Desktop> desktop, std::shared_ptr<clock::Clock> clock,
               std::shared_ptr<SubtitlesState> state);

  const std::shared_ptr<SubtitlesState>& state() const { return state_; }

  // Any thread.
  void show();
  void hide();
  void size(double width, double height);
  void fit(double width, double height);
  void interactive(bool on);
  // Loop thread: the window's new inner size in physical pixels.
  void on_resized(std::uint32_t width, std::uint32_t height);
  // One click-through pass.
  void update_click_through();

  // Where the bar is now: the program's own place while it is young, else the window's frame, else
  // the program's last place however old. Open for tests.
  std::optional<SubtitlesPlace> current_place();

 private:
  // What the desktop and the window said before the lock is taken.
  struct Look {
    std::optional<shell::PhysicalFrame> frame;  // none without the window
    clock::Instant frame_read_at;
    std::vector<platform::Monitor> monitors;
  };
  enum class Visibility { kept, follow_state };

  std::shared_ptr<shell::Window> window() const;
  Look look(bool with_monitors) const;
  bool young(clock::Instant at, clock::Duration window) const;
  std::optional<SubtitlesPlace> current_place(const SubtitlesFields& fields, const Look& look) const;
  // Under the lock: the place, stored as the program's own and as the window's next place.
  void place(SubtitlesFields& fields, const SubtitlesPlace& place) const;
  // A fit's minimum size: lowered before the re-place, raised after it.
  struct NewMinimum {
    shell::Size size;
    bool raised = false;
  };
  // Sets the new minimum, if any; with `replace`, grows or shrinks the placed bar to the desired
  // size around its centre, bottom edge fixed.
  void resize(std::optional<NewMinimum> minimum, bool replace);
  // Asks the loop thread to tell the window what the state holds for it.
  void tell_window(Visibility visibility);

  shell::App& app_;
  std::shared_ptr<platform::Desktop> desktop_;
  std::shared_ptr<clock::Clock> clock_;
  std::shared_ptr<SubtitlesState> state_;
};

// Builds the hidden window, keeps it out of screen captures (unless the test switch says "1"),
// manages a fresh SubtitlesState and the bar, passes the window's resizes to on_resized and starts
// the click-through thread. The window-creation error comes back unchanged.
Result<void> create_window(shell::App& app, std::shared_ptr<platform::Desktop> desktop,
                           std::shared_ptr<clock::Clock> clock, const env::Env& env);

// Create's steps after the window is built: the capture exclusion, the managed state and bar (an
// existing one stays), the resize hook. Loop thread.
std::shared_ptr<SubtitlesBar> attach(shell::App& app, const std::shared_ptr<shell::Window>& window,
                                     std::shared_ptr<platform::Desktop> desktop, std::shared_ptr<clock::Clock> clock,
                                     const env::Env& env);

// The bar of `app` shown or hidden; without a bar, the `subtitles` window alone, if there is one.
void show(shell::App& app);
void hide(shell::App& app);

// Installs `subtitles_fit`, `subtitles_size`, `subtitles_interactive` and `subtitles_hide`; each
// answers null and never fails. In the stand-alone bar, `subtitles_hide` also ends the process.
void install_subtitles_commands(shell::CommandTable& table, Mode mode);

// Loops for as long as the bar lives: sleeps one period (real time), then runs one pass. While
// the bar is hidden it waits for a show instead, looking once a second whether the bar still lives.
void click_through_thread(std::weak_ptr<SubtitlesBar> bar);

}  // namespace tolvenmarch::subtitles
