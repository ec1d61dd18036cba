// The subtitles window: the borderless, transparent, always-on-top bar in which a meeting's live
// transcript shows. It is made once, hidden, at start and lives as long as the program; a meeting
// start shows it, the page's close button and the meeting toggle hide it. Here: where it goes when
// shown (centred near the bottom of the work area, or back where it was hidden), how its size
// follows the page's requests and the user's own resizing (`subtitles:resized`), and the
// click-through pass that lets clicks fall through the text area while the header and the edges
// stay clickable.
//
// Places are physical pixels anchored at the bottom edge, so a change of height leaves the bar's
// bottom where it was; sizes from the page are logical pixels. Rounding is half away from zero.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/desktop.h"
#include "shell/window.h"
#include "util/clock.h"
#include "util/env.h"
#include "util/result.h"

namespace tolvenmarch::shell {
class App;
class CommandTable;
}  // namespace tolvenmarch::shell

namespace tolvenmarch::subtitles {

inline constexpr std::string_view kLabel = "subtitles";

// Logical pixels.
inline constexpr double kDefaultWidth = 760;
inline constexpr double kDefaultHeight = 150;
inline constexpr double kDefaultMinWidth = 420;
inline constexpr double kDefaultMinHeight = 100;
inline constexpr double kMinWidth = 420;
inline constexpr double kMaxWidth = 2400;
inline constexpr double kMinHeight = 60;
inline constexpr double kMaxHeight = 1200;
inline constexpr double kBottomMargin = 96;
inline constexpr double kHeaderStrip = 36;
inline constexpr double kEdgeBand = 5;

inline constexpr std::chrono::milliseconds kClickThroughPeriod{60};
// A place the program applied counts as its own while its age is at most this.
inline constexpr std::chrono::nanoseconds kOwnChangeWindow{499'999'999};
// A fit this soon after the user's own resize leaves the bar where the user put it.
inline constexpr std::chrono::milliseconds kUserResizeWindow{400};

// The environment switch that lets the bar show in screen captures (for tests): exactly "1".
inline constexpr std::string_view kCaptureSwitch = "TOLVENMARCH_TEST_CAPTURE_SUBTITLES";

// A window rectangle in physical pixels, anchored at its bottom edge.
struct SubtitlesPlace {
  std::int32_t x = 0;
  std::int32_t bottom = 0;  // top edge plus height
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const SubtitlesPlace&) const = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

// One per process, under the application's managed state. Every guarded field has a lock of its
// own, held only for that field's read or write; the one exception is show, which holds the
// `remembered` lock while it applies a place (taking `app_place`): `remembered` before `app_place`.
// The bar's placing lock (SubtitlesBar) comes before all of them.
class SubtitlesState {
 public:
  using Instant = clock::Instant;

  template <typename T>
  class Guarded {
   public:
    T get() const {
      std::lock_guard lock(mutex_);
      return value_;
    }
    void set(T value) {
      std::lock_guard lock(mutex_);
      value_ = std::move(value);
    }
    // Runs `change` on the value under its lock.
    template <typename F>
    auto with(F&& change) {
      std::lock_guard lock(mutex_);
      return change(value_);
    }

   private:
    mutable std::mutex mutex_;
    T value_{};
  };

  Guarded<std::optional<LogicalSize>> size;       // absent: 760 × 150
  Guarded<std::optional<LogicalSize>> fit;        // absent: 420 × 100
  Guarded<std::optional<Instant>> user_resized_at;
  Guarded<std::optional<std::pair<SubtitlesPlace, Instant>>> app_place;
  Guarded<std::optional<SubtitlesPlace>> remembered;
  std::atomic<bool> visible{false};
  std::atomic<bool> interactive{false};
  std::atomic<bool> placed{false};
  Guarded<std::optional<bool>> click_through;  // the setting last applied successfully

  // Sets `visible` and wakes the click-through thread, which sleeps while the bar is hidden.
  void set_visible(bool on);
  // Waits until the bar is visible, for at most `limit`; answers whether it is.
  bool wait_until_visible(std::chrono::milliseconds limit);

 private:
  std::mutex shown_mutex_;
  std::condition_variable shown_;
};

// The window's options: 760 × 150, at least 420 × 100, resizable, transparent, undecorated, always
// on top, never focused, no taskbar button.
shell::WindowOptions window_options();

// The bar's operations on the `subtitles` window, with the desktop's monitors and pointer. Managed
// beside its state; every operation is a silent success when the window does not exist.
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

  // Internal steps, open for tests.
  std::optional<PhysicalSize> desired_size();
  void place_default();
  void apply_place(const SubtitlesPlace& place);
  std::optional<SubtitlesPlace> current_place();

 private:
  std::shared_ptr<shell::Window> window() const;
  std::optional<platform::Monitor> window_monitor(const shell::Window& window);
  bool young(clock::Instant at, clock::Duration window) const;
  // Grows or shrinks the bar to the desired size around its centre, bottom edge fixed.
  void replace_at_desired_size();

  shell::App& app_;
  std::shared_ptr<platform::Desktop> desktop_;
  std::shared_ptr<clock::Clock> clock_;
  std::shared_ptr<SubtitlesState> state_;
  // Held from reading the bar's place to applying the new one (show, hide, and the re-place after a
  // size or a fit), so that the page's calls, on the command threads, never move the bar by a place
  // read before the first show has placed it. Taken before any lock of the state.
  std::mutex placing_;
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
// answers null and never fails.
void install_subtitles_commands(shell::CommandTable& table);

// Loops for as long as the bar lives: sleeps one period (real time), then runs one pass. While
// the bar is hidden it waits for a show instead, looking once a second whether the bar still lives.
void click_through_thread(std::weak_ptr<SubtitlesBar> bar);

}  // namespace tolvenmarch::subtitles
