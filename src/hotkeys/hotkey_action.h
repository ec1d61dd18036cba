// The five shortcut actions, in the order of the Hotkeys fields; the same words as "--hotkey=".
#pragma once

#include <optional>
#include <string_view>

namespace tolvenmarch {

enum class HotkeyAction { auto_, review, reading, main, subtitles };

inline constexpr std::string_view hotkey_action_word(HotkeyAction action) {
  constexpr std::string_view words[] = {"auto", "review", "reading", "main", "subtitles"};
  return words[static_cast<int>(action)];
}

inline constexpr std::optional<HotkeyAction> hotkey_action_from_word(std::string_view word) {
  for (auto action : {HotkeyAction::auto_, HotkeyAction::review, HotkeyAction::reading, HotkeyAction::main,
                      HotkeyAction::subtitles})
    if (hotkey_action_word(action) == word) return action;
  return std::nullopt;
}

}  // namespace tolvenmarch
