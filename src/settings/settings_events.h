// The settings' one event: "settings:changed" {settings, from} to every window.
#pragma once

#include <string>

#include "settings/settings_store.h"

namespace tolvenmarch::shell {
class App;
}

namespace tolvenmarch::settings {

// Any thread. `from` is the window whose change it was, "tray" for the tray's changes, or empty for
// the program's own.
void emit_changed(shell::App& app, const Json& settings, const std::string& from);

// The announcement of a save made by `from`, for SettingsStore::update: sent from the save's place in
// the save order, so every window gets the saves' announcements in the order of the saves.
SettingsStore::Announce announce_to(shell::App& app, std::string from);

}  // namespace tolvenmarch::settings
