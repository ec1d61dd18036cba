/*
 * Turns the settings record into command replies, and a saved record into actions in other
 * features. A save goes to the store first; the record it replaced is then compared with the new
 * one, key by key, and only the effects tied to changed keys run. The comparison is deep and
 * strict about number kinds. Reading fills gaps in a copy and leaves the store as it was.
 */
#include "settings/settings_commands.h"

#include <initializer_list>

namespace tolvenmarch::settings {
namespace {

// A missing key and a null value differ, so going from {} to {"model": null} is a change. A record
// that is not an object counts as having no keys.
bool key_changed(const Json& before, const Json& after, const std::string& key) {
  bool in_before = before.is_object() && before.contains(key);
  bool in_after = after.is_object() && after.contains(key);
  if (in_before != in_after) return true;
  if (!in_before) return false;
  return !same_json(before.at(key), after.at(key));
}

bool any_changed(const Json& before, const Json& after, std::initializer_list<const char*> keys) {
  for (const char* key : keys)
    if (key_changed(before, after, key)) return true;
  return false;
}

}  // namespace

bool same_json(const Json& a, const Json& b) {
  // Numbers come before the type test because the JSON library gives signed and unsigned integers
  // separate types: a 5 held as each would otherwise count as different.
  if (a.is_number() && b.is_number()) {
    if (a.is_number_float() != b.is_number_float()) return false;
    if (a.is_number_float()) return a.get<double>() == b.get<double>();
    if (a.is_number_unsigned() && b.is_number_unsigned()) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    if (a.is_number_unsigned() || b.is_number_unsigned()) {
      const Json& u = a.is_number_unsigned() ? a : b;
      const Json& s = a.is_number_unsigned() ? b : a;
      // The sign test comes first: cast to unsigned, -1 would become 18446744073709551615 and
      // equal that number.
      return s.get<std::int64_t>() >= 0 && static_cast<std::uint64_t>(s.get<std::int64_t>()) == u.get<std::uint64_t>();
    }
    return a.get<std::int64_t>() == b.get<std::int64_t>();
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same_json(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object()) {
    // With equal sizes, finding each key of `a` in `b` proves the key sets equal, so `b` needs no
    // walk of its own.
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !same_json(*it, *other)) return false;
    }
    return true;
  }
  return a == b;
}

nlohmann::ordered_json SettingsSaved::to_json() const {
  nlohmann::ordered_json out;
  out["failedHotkeys"] = failed_hotkeys;
  out["autostartBlocked"] = autostart_blocked;
  return out;
}

nlohmann::ordered_json PlatformInfo::to_json() const {
  nlohmann::ordered_json out;
  out["os"] = os;
  out["selectionTools"] = selection_tools;
  // Without an owner the key is still written, as null.
  out["hotkeyOwner"] = hotkey_owner ? nlohmann::ordered_json(*hotkey_owner) : nlohmann::ordered_json(nullptr);
  out["hotkeys"] = hotkeys.to_json();
  return out;
}

Json settings_get(const SettingsStore& store) {
  Json copy = store.get();
  if (!copy.is_object()) copy = Json::object();
  auto lang = copy.find("language");
  // Any stored value but "vi" or "ja", such as "en" or 5, is replaced in the reply by the language
  // the store works out.
  if (lang == copy.end() || !lang->is_string() || (*lang != "vi" && *lang != "ja"))
    copy["language"] = store.language() == Lang::ja ? "ja" : "vi";
  // `hotkeys()` is empty for a missing key and for a malformed value, so both get the defaults. An
  // object with only some of the shortcuts is readable and goes out as stored.
  if (!store.hotkeys()) copy["hotkeys"] = Json(store.hotkeys_or_defaults().to_json());
  return copy;
}

Result<SettingsSaved> settings_set(SettingsStore& store, SettingsEffects& effects, Json value, const SaveSource& source) {
  // The record before is the one this save replaces, read in the save order: a save on its way when
  // the call came (the tray's pause, another window's) is what the change test compares with. The
  // announcement leaves from the same place, so the windows get every save's in the order of the saves.
  Json old;
  auto saved = store.update(
      [&](const Json& current) {
        old = current;
        // Copied, not moved: the tests after the save still read `value`.
        return std::optional(value);
      },
      [&](const Json& record) { effects.emit_changed(record, source); });
  // A failed save returns here, before any effect has run.
  if (!saved) return tl::unexpected(saved.error());
  SettingsSaved reply;

  if (any_changed(old, value, {"hotkeys", "hotkeysPaused", "meetingSubtitles"})) {
    reply.failed_hotkeys = effects.apply_hotkeys();
    effects.refresh_tray_labels();
  }
  if (key_changed(old, value, "language")) effects.relabel_tray();
  if (any_changed(old, value, {"aiProvider", "model", "codexModel", "cloudModel", "anthropicModel", "openaiModel",
                               "geminiModel", "openrouterModel", "aiQuickModels"}))
    effects.refresh_ai_menu();
  if (key_changed(old, value, "meetingSubtitles")) {
    effects.sync_meeting_item();
    // Only a boolean true counts as on; a removed key or the number 1 takes the path that stops
    // and hides.
    bool turned_on = value.is_object() && value.contains("meetingSubtitles") && value["meetingSubtitles"] == true;
    if (!turned_on) {
      if (effects.meeting_running()) effects.stop_listening();
      effects.subtitles_hide();
    }
  }
  if (key_changed(old, value, "model"))
    if (auto model = store.get_string("model")) effects.set_claude_model(*model);
  if (key_changed(old, value, "autostart")) {
    std::optional<bool> real = effects.apply_autostart(value);
    // An empty result does not equal false, so autostart that was left alone skips the write-back.
    if (real == false) {
      // Written back over what the last save left, unless that already says no autostart.
      auto written = store.update(
          [&](const Json& current) -> std::optional<Json> {
            // If the user turned autostart off, the record already says false: nothing is written
            // and the reply reports no block. If true was wanted but the real state is false, the
            // record is corrected and the block reported.
            if (current.is_object() && current.value("autostart", Json()) == false) return std::nullopt;
            reply.autostart_blocked = true;
            // Changes one key of the current record, so another save that landed since the first
            // keeps its changes.
            return with_key(current, "autostart", false);
          },
          [&](const Json& record) { effects.emit_changed(record, {}); });
      if (!written) return tl::unexpected(written.error());
    }
  }
  if (key_changed(old, value, "retentionMonths")) effects.retention_cleanup();
  // Both tests matter: later saves that leave `onboarded` true do not hide the window again.
  if (key_changed(old, value, "onboarded") && store.get_bool("onboarded") == true) {
    effects.hide_main_window();
    effects.notify_installed();
  }
  return reply;
}

PlatformInfo platform_info(Profile profile, std::optional<std::string> wayland_desktop) {
  PlatformInfo info;
  info.os = profile == Profile::linux ? "linux" : "windows";
  // A named desktop turns the selection tools off and is reported as the hotkey owner.
  info.selection_tools = !wayland_desktop.has_value();
  info.hotkey_owner = std::move(wayland_desktop);
  info.hotkeys = Hotkeys::defaults(profile);
  return info;
}

}  // namespace tolvenmarch::settings
