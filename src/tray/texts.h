// The tray's texts in the user's two languages: menu labels, the tooltip, and the two notices.
// A tab separates a label from the shortcut shown after it.
#pragma once

#include <string>
#include <string_view>

#include "records/wire.h"
#include "settings/settings_store.h"

namespace tolvenmarch::tray {

using records::Lang;

inline constexpr std::string_view kProductName = "Tolvenmarch";

std::string open_label(Lang lang, std::string_view main_shortcut);
std::string meeting_label(Lang lang, std::string_view subtitles_shortcut);
std::string update_label(Lang lang, std::string_view version);
std::string_view ai_label(Lang lang);
std::string_view pause_label(Lang lang);
std::string_view quit_label(Lang lang);
std::string_view ai_settings_label(Lang lang);
// An AI row's text: its label, with the no-key note when the back end cannot be used now.
std::string ai_choice_label(Lang lang, std::string_view label, bool available);
// The product name, with the paused note while shortcuts are paused.
std::string tooltip(Lang lang, bool paused);

struct NoticeText {
  std::string title;
  std::string body;
  bool operator==(const NoticeText&) const = default;
};
// After the first-run guide: how to translate (the `auto` shortcut) and how to open the program again.
NoticeText installed_notice(Lang lang, const settings::Hotkeys& hotkeys);
// After the main window was closed: the program keeps running; the `main` shortcut opens it.
NoticeText still_running_notice(Lang lang, const settings::Hotkeys& hotkeys);

}  // namespace tolvenmarch::tray
