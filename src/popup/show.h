// Showing the popup: the size rule (width and height from the captured text and the direction),
// placing it below the selection or above it when there is more room there, the refit of its height
// to the page's content, and remembering the size and place the user gives it by dragging.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"
#include "popup/request.h"
#include "popup/state.h"
#include "util/result.h"

namespace tolvenmarch::shell {
class App;
struct WindowEvent;
}

namespace tolvenmarch::popup {

inline constexpr double kMaxHeight = 600;
inline constexpr double kMinHeight = 120;
inline constexpr double kMinWidth = 360;
inline constexpr double kMaxUserWidth = 760;
inline constexpr double kAnchorGap = 16;
inline constexpr double kLeftShift = 24;
inline constexpr std::chrono::milliseconds kGrace{500};

// Text units: 2 for CJK symbols, kana, ideographs and full-width forms, 1 for any other character.
double text_units(std::string_view text);

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

// The automatic size of a popup for the text and direction.
double automatic_width(double units, PopupDirection direction);
double automatic_height(double units, double width, PopupDirection direction);

// What the show takes from the state, copied under the mutex.
struct UserGeometry {
  std::optional<double> user_height;
  std::optional<std::pair<double, double>> user_position;
  double width = kDefaultWidth;
  bool customized = false;
};

// Where the desktop is: its monitors, the pointer and the popup window's own place (physical).
struct Screen {
  std::vector<platform::Monitor> monitors;
  std::optional<platform::Point> cursor;
  std::optional<platform::Point> window_position;
  double window_scale = 1;
};

struct ShowPlan {
  PopupPlacement placement;
  platform::Rect frame;  // physical, fitted into the work area
  platform::Rect work_area;
  double scale = 1;
  double left = 0;  // asked for, before fitting
  double physical_width = 0;
};

// The plan of one show; an error when the pointer position is needed and unknown; none when no
// monitor is known (nothing is shown then).
Result<std::optional<ShowPlan>> plan_show(const UserGeometry& user, const PopupRequest& request,
                                          const std::optional<platform::Span>& anchor, const Screen& screen);

// What a capture job hands its show: the job's number (0: none), the window the popup is for and the
// action a retry repeats, and the launch's activation token, which lets the desktop accept the focus
// change; and whether its copy found one of the program's own windows in front instead of its target.
struct ShowOrigin {
  std::uint64_t job = 0;
  platform::WindowId target_window = platform::kNoWindow;
  HotkeyAction action = HotkeyAction::auto_;
  std::optional<std::string> activation_token;
  bool copy_met_own_window = false;
};

// Any thread but the loop's (it reads the desktop). Sizes and places the popup, sends it
// "popup:open" with the request and shows it with the focus. A job older than the last shown one
// shows nothing and leaves the state alone, and so does the error of a job whose copy found the
// program's own window in front while the visible popup shows a captured text: a quick second press
// of the chord meeting the first press's popup. A shown one makes its window the paste target and its
// action the one a retry repeats. No popup window: ok, nothing done.
Result<void> show_popup_at(shell::App& app, PopupState& state, platform::Desktop* desktop, const PopupRequest& request,
                           const std::optional<platform::Span>& anchor, ShowOrigin origin = {});

// The refit to the page's content height (logical): nothing before the first show or while the
// user's height is stored.
Result<void> refit(shell::App& app, PopupState& state, double content_height);

// The popup window's moves and resizes (logical pixels at `scale`), stored as the user's when the
// page announced a user change and the grace after the program's own change has passed.
void on_popup_window_event(PopupState& state, clock::Instant now, const shell::WindowEvent& event, double scale);

// Registers the handler above on the popup window (after start-up created it).
void attach_popup_window(shell::App& app, std::shared_ptr<PopupState> state);

}  // namespace tolvenmarch::popup
