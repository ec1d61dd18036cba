// The page commands that read and change the settings: settings_get, settings_set, platform_info.
// settings_set saves the page's whole object and announces it from the save's place in the save order,
// then makes every feature follow the keys that changed from the record the save replaced, through the
// SettingsEffects that start-up wires to the tray, hotkeys, meetings and so on.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "settings/settings_events.h"
#include "settings/settings_store.h"
#include "util/result.h"

namespace tolvenmarch::settings {

// What the other features do when a setting changes. Each call reports its own failures (logs).
class SettingsEffects {
 public:
  virtual ~SettingsEffects() = default;
  virtual std::vector<std::string> apply_hotkeys() = 0;  // the shortcuts that failed
  virtual void refresh_tray_labels() = 0;
  virtual void relabel_tray() = 0;
  virtual void refresh_ai_menu() = 0;
  virtual void sync_meeting_item() = 0;
  virtual bool meeting_running() = 0;
  virtual void stop_listening() = 0;
  virtual void subtitles_hide() = 0;
  virtual void set_claude_model(const std::string& model) = 0;
  // The real autostart state after applying the settings' wanted state; none when left alone.
  virtual std::optional<bool> apply_autostart(const Json& settings) = 0;
  virtual void retention_cleanup() = 0;
  // Called from the save's place in the save order (SettingsStore::update): it must only send.
  virtual void emit_changed(const Json& settings, const SaveSource& source) = 0;
  virtual void hide_main_window() = 0;
  virtual void notify_installed() = 0;
};

struct SettingsSaved {
  std::vector<std::string> failed_hotkeys;
  bool autostart_blocked = false;
  nlohmann::ordered_json to_json() const;
};

struct PlatformInfo {
  std::string os;
  bool selection_tools = true;
  std::optional<std::string> hotkey_owner;
  Hotkeys hotkeys;
  nlohmann::ordered_json to_json() const;
};

// Deep equality where 3 and 3.0 differ (integers equal integers, non-integers equal non-integers).
bool same_json(const Json& a, const Json& b);

Json settings_get(const SettingsStore& store);
Result<SettingsSaved> settings_set(SettingsStore& store, SettingsEffects& effects, Json value, const SaveSource& source);

// `wayland_desktop`: the desktop that owns global shortcuts when this session cannot grab them.
PlatformInfo platform_info(Profile profile, std::optional<std::string> wayland_desktop = std::nullopt);

}  // namespace tolvenmarch::settings
