/*
 * Writes a saved record and its source as one JSON object and emits it through the app's events.
 */
#include "settings/settings_events.h"

#include "shell/app.h"
#include "util/json_writer.h"

namespace tolvenmarch::settings {

void emit_changed(shell::App& app, const Json& settings, const SaveSource& source) {
  json::Writer w;
  w.begin_object();
  w.field("settings", settings);
  w.field("from", source.from);
  w.nullable_field("save", source.save);
  w.end_object();
  (void)app.events().emit("settings:changed", shell::WireJson::from_text(w.take()));
}

SettingsStore::Announce announce_to(shell::App& app, std::string from) {
  // `app` is held by reference and must outlive the returned callback; `from` is the callback's
  // own copy.
  return [&app, from = std::move(from)](const Json& saved) { emit_changed(app, saved, {from, std::nullopt}); };
}

}  // namespace tolvenmarch::settings
