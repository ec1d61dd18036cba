// The settings' one event: "settings:changed" {settings, from, save} to every window.
#pragma once

#include <optional>
#include <string>

#include "settings/settings_store.h"

namespace tolvenmarch::shell {
class App;
}

namespace tolvenmarch::settings {

// Who made a save: the window's label ("tray" for the tray's changes, empty for the program's own),
// and the tag the window's page gave it, which its announcement carries back so that a page tells its
// own saves from those of the page its window held before.
struct SaveSource {
  std::string from;
  std::optional<std::string> save;
};

// Any thread. `source.from` is the window whose change it was, "tray" for the tray's changes, or empty
// for the program's own; `source.save` the tag the window's page gave the save (null when none).
void emit_changed(shell::App& app, const Json& settings, const SaveSource& source);

// The announcement of a save made by `from`, for SettingsStore::update: sent from the save's place in
// the save order, so every window gets the saves' announcements in the order of the saves.
SettingsStore::Announce announce_to(shell::App& app, std::string from);

}  // namespace tolvenmarch::settings
