// The settings store: the single owner of settings.json. Holds one untyped JSON value (objects keyed
// in byte order), offers typed reads by key, and saves the whole value on every change, before the
// change takes effect in memory. One lock guards the value and every save.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "records/wire.h"
#include "util/atomic_file.h"
#include "util/result.h"

namespace tolvenmarch::settings {

using Json = nlohmann::json;  // std::map objects: keys in byte order at every level

// Which column of the platform table the defaults follow.
enum class Profile { windows, linux };

using Lang = records::Lang;  // the user's language: vi or ja

// The five global shortcuts, in this order.
struct Hotkeys {
  std::string auto_;
  std::string review;
  std::string reading;
  std::string main;
  std::string subtitles;

  static Hotkeys defaults(Profile profile);
  nlohmann::ordered_json to_json() const;  // the five fields in order
  bool operator==(const Hotkeys&) const = default;
};

inline constexpr std::string_view kOldReviewShortcut = "Ctrl+Alt+L";

// The pretty file form of settings.json: two-space indent, keys in byte order, no final newline.
std::string to_file_text(const Json& value);

class SettingsStore {
 public:
  struct Options {
    Profile profile = Profile::linux;
    // Whether the desktop's user-interface language is Japanese (the language rule's last step).
    std::function<bool()> ui_language_is_japanese = [] { return false; };
    // The write step of every save (::write when empty); tests pass one that fails.
    atomic_file::WriteFn write;
  };

  // Reads settings.json (a missing, unreadable, non-UTF-8 or unparsable file gives null) and runs
  // the hotkey migration. Never fails.
  static std::unique_ptr<SettingsStore> load(std::filesystem::path path, Options options);

  Json get() const;
  std::optional<std::string> get_string(std::string_view key) const;
  std::optional<bool> get_bool(std::string_view key) const;
  std::optional<Hotkeys> hotkeys() const;
  Hotkeys hotkeys_or_defaults() const;

  // Saves first; the held value changes only when the save succeeded.
  Result<void> set(Json value);
  Result<Json> set_key(std::string_view key, Json value);

  Lang language() const;
  bool is_blocked(std::string_view exe) const;

  Profile profile() const { return options_.profile; }
  const std::filesystem::path& path() const { return path_; }

 private:
  SettingsStore(std::filesystem::path path, Json value, bool file_unreadable, Options options);
  Result<void> save(const Json& value);  // save_mutex_ held by the caller
  void migrate_hotkeys();

  std::filesystem::path path_;
  Options options_;
  std::mutex save_mutex_;  // one save at a time; the value changes only under it
  mutable std::mutex mutex_;
  Json value_;
  // The file existed but could not be read: it is kept aside before the first save replaces it.
  bool keep_broken_file_;
};

// Reads a Hotkeys record from the settings value of `hotkeys` (object or array form).
std::optional<Hotkeys> read_hotkeys(const Json& value, Profile profile);

}  // namespace tolvenmarch::settings
