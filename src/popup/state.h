// The popup's shared state, one managed object behind one mutex: the geometry the user gave it, how
// and where it was last placed, the window the last popup was opened for (where a paste goes), the
// request counter and the action a retry repeats. No window operation, capture or sleep runs while
// the mutex is held. Beside it, the desktop parts the popup's jobs use, managed once at start.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "capture/capture.h"
#include "hotkeys/hotkey_action.h"
#include "platform/platform.h"
#include "popup/geometry.h"
#include "util/clock.h"

namespace tolvenmarch::popup {

// Logical pixels unless called physical.
inline constexpr double kDefaultWidth = 440;

struct PopupState {
  std::mutex mutex;
  std::optional<double> user_height;
  std::optional<std::pair<double, double>> user_position;
  double width = kDefaultWidth;
  bool customized = false;
  std::optional<PopupPlacement> placement;
  platform::Rect work_area;  // physical
  double scale = 1;
  double left = 0;            // physical, before fitting
  double physical_width = 0;
  std::optional<std::string> activation_token;
  clock::Instant grace_until{};
  platform::WindowId target_window = platform::kNoWindow;
  std::uint64_t last_id = 1;
  bool user_change = false;
  HotkeyAction last_action = HotkeyAction::auto_;
  // Capture jobs in the order they started, and the latest one that showed: an older job that ends
  // after a newer one has shown keeps quiet rather than replacing the newer request.
  std::uint64_t last_job = 0;
  std::uint64_t last_shown_job = 0;
  // The last shown request carried a captured text (the popup shows it and its answer), not an error.
  bool shows_capture = false;
  // Requests shown so far: a hide that waited for a held key leaves a popup shown meanwhile alone.
  std::uint64_t shows = 0;
};

// The desktop parts a capture, a show and a paste use, and the turns in which captures and pastes use
// the clipboard.
struct PopupDevices {
  platform::Platform platform;
  capture::ClipboardTurns clipboard_turns;
};

}  // namespace tolvenmarch::popup
