// What start-up calls in the features that live in their own modules (telemetry, the AI back ends,
// meetings, the selection watch, the tray, hotkeys, updates, retention). Each call has a plain
// default that does nothing and succeeds, which tests keep for the features they leave out; start-up
// hands in its own (DesktopFeatures). This is start-up's own seam into the features, not a way
// between features (that is services/).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "hotkeys/hotkey_action.h"
#include "util/result.h"

namespace tolvenmarch::app {

class Features {
 public:
  virtual ~Features() = default;
  virtual Result<void> init_telemetry() { return {}; }
  virtual void retention_cleanup() {}
  virtual void create_ai_backends() {}
  virtual void create_meetings() {}
  virtual Result<void> close_open_meetings() { return {}; }
  virtual void manage_claude_cli() {}
  virtual void start_selection_watch() {}
  virtual Result<void> build_tray() { return {}; }
  virtual std::vector<std::string> apply_hotkeys() { return {}; }
  virtual void spawn_update_checks() {}
  virtual void run_hotkey_action(HotkeyAction, std::optional<std::string> /*activation_token*/) {}
  virtual void notify_still_running() {}
  // Restores, shows and focuses the main window (a second launch's answer).
  virtual void show_main_window(std::optional<std::string> /*activation_token*/) {}
};

}  // namespace tolvenmarch::app
