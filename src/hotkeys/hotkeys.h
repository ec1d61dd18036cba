// Global hotkeys: the shortcut texts of the settings turned into registered system-wide shortcuts,
// the table that maps a registered shortcut back to its action, and the rules of the shortcut
// texts ("Ctrl+Alt+J": modifiers, then one key; letter case ignored).
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hotkeys/hotkey_action.h"
#include "platform/global_shortcuts.h"
#include "util/result.h"

namespace tolvenmarch::settings {
class SettingsStore;
}

namespace tolvenmarch::hotkeys {

// The Windows key written "Win" (any letter case, exactly those three characters) becomes "Super";
// nothing else changes.
std::string normalize_shortcut_text(std::string_view text);

// Reads a shortcut text: modifiers (Ctrl, Control, Alt, Option, Shift, Super, Cmd, Command,
// CmdOrCtrl, …) followed by exactly one key name. The error says why the text is no shortcut.
Result<platform::Shortcut> parse_shortcut(std::string_view text);

// The virtual-key code of a key name ("J", "KeyJ", "F5", "ArrowUp", "NumpadAdd", ";", …).
std::optional<platform::KeyCode> key_code(std::string_view name);

struct HotkeyEntry {
  platform::Shortcut shortcut;
  HotkeyAction action;
};

// The registered shortcuts and their actions, in registration order. Any thread.
class HotkeyState {
 public:
  std::optional<HotkeyAction> action_for(const platform::Shortcut& shortcut) const;
  std::vector<HotkeyEntry> entries() const;

 private:
  friend std::vector<std::string> apply_hotkeys(const settings::SettingsStore&, HotkeyState&, platform::GlobalShortcuts&);
  mutable std::mutex mutex_;
  std::vector<HotkeyEntry> entries_;
  std::mutex apply_mutex_;  // one apply at a time
};

// Unregisters every shortcut and registers those the settings ask for now: `main` always,
// `subtitles` when meeting subtitles are on, the three capture actions unless paused. Returns the
// texts that failed, as stored.
std::vector<std::string> apply_hotkeys(const settings::SettingsStore& store, HotkeyState& state,
                                       platform::GlobalShortcuts& shortcuts);

}  // namespace tolvenmarch::hotkeys
