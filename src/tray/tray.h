// The tray: the notification-area icon and its menu. The menu opens the main window, switches the
// AI back end and model, pauses the global shortcuts until the program ends, turns meeting
// subtitles on or off, installs a found update and quits; a left click on the icon opens the main
// window. The menu follows the settings (language, shortcuts, pause, meeting subtitles) and the AI
// choices. Log target "tolvenmarch_lib::tray".
//
// Start-up builds the tray once; afterwards it is only changed in place. Its parts are managed
// states; a missing one means there is no tray, and every operation that needs it does nothing.
// Menu and icon handlers run on the loop thread; the other operations may run on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ai/plan.h"
#include "platform/tray.h"
#include "tray/menu.h"
#include "util/result.h"

namespace tolvenmarch::settings {
class SettingsStore;
}
namespace tolvenmarch::shell {
class App;
}

namespace tolvenmarch::tray {

// The `open`, `pause` and `quit` items, and what the pause item re-applies.
struct TrayItems {
  std::shared_ptr<TrayMenu> menu;
  // Registers the global shortcuts as the settings now say (while paused only `main` and, when
  // meeting subtitles are on, `subtitles`). Runs on the blocking pool.
  std::function<void()> apply_hotkeys;
};

// The `ai` submenu, and how its rows learn which back ends have keys and whether Codex is there.
// Builds may overlap (the first one runs on the blocking pool): one that started before the last one
// shown leaves the menu alone.
struct TrayAiMenu {
  std::shared_ptr<TrayMenu> menu;
  ai::SecretReader read_secret;
  std::function<bool()> codex_found;
  std::mutex mutex;
  std::uint64_t builds_started = 0;
  std::uint64_t build_shown = 0;
};

// The `update` item: made once, moved in and out of the menu. `version` is set exactly while the
// item is in the menu.
struct TrayUpdateItem {
  std::shared_ptr<TrayMenu> menu;
  std::mutex mutex;
  MenuItem item;
  std::optional<std::string> version;
};

// The `meeting` item: made once, in the menu while meeting subtitles are on.
struct TrayMeetingItem {
  std::shared_ptr<TrayMenu> menu;
  std::mutex mutex;
  MenuItem item;
  bool in_menu = false;
};

// The icon `main`.
struct TrayIcon {
  std::shared_ptr<platform::Tray> tray;
};

// What the tray is built with.
struct TrayParts {
  std::shared_ptr<platform::Tray> tray;
  ai::SecretReader read_secret;
  std::function<void()> apply_hotkeys;
  std::function<bool()> codex_found;  // ai::codex_finder; none: Codex counts as absent
};

// Loop thread, once, at start: builds the menu and the icon and manages the tray's states. The
// first error of the menu or the icon ends the build. Also registers the tray's AI menu service.
// The AI submenu's choices, which read every vendor's key, follow from the blocking pool.
Result<void> build_tray(shell::App& app, TrayParts parts);

// Fills the AI submenu: one check item per AI choice, a separator, `ai-settings`.
Result<void> build_ai_menu(shell::App& app, TrayAiMenu& ai_menu);
// Rebuilds the AI submenu; a failure is logged.
void refresh_ai_menu(shell::App& app);
// The pause check, the `open` and `meeting` texts and the tooltip.
void refresh_tray_labels(shell::App& app);
// Every language-dependent text.
void relabel_tray(shell::App& app);
// The `meeting` text: the label and the `subtitles` shortcut.
std::string meeting_item_label(const settings::SettingsStore& store);
// Puts the `meeting` item in the menu (just above `pause`) or takes it out, as `meetingSubtitles` says.
void sync_meeting_item(shell::App& app);
// Shows the `update` item with the version (at the top), or removes it without one.
void set_update_item(shell::App& app, std::optional<std::string> version);
// Pauses or resumes the shortcuts: the flip of what the last save left is saved and announced with
// `from` "tray" in the save order, then the shortcuts are re-applied on the blocking pool and the
// labels follow.
void toggle_hotkeys_paused(shell::App& app);

// The icon's handlers. Loop thread: the pause and the AI choice are saved off the loop, in the order of
// the clicks (settings::save_off_the_loop).
void on_tray_menu_event(shell::App& app, const std::string& id);
void on_tray_icon_event(shell::App& app, const platform::TrayIconEvent& event);

}  // namespace tolvenmarch::tray
