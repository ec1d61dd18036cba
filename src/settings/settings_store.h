// The settings store: the single owner of settings.json. Holds one untyped JSON value (objects keyed
// in byte order), offers typed reads by key, and saves the whole value on every change, before the
// change takes effect in memory.
//
// Saves happen one at a time, in one order. A writer that changes part of the record reads it, edits it
// and saves it within its place in that order (update), so it always edits what the save before it
// left, never a copy read while another save was on its way. What a save announces (settings:changed)
// is sent from its place in the order too, so the announcements leave in the order of the saves. Reads
// take only the value's own lock and never wait for a save's disk.
#pragma once

#include <chrono>
#include <condition_variable>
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

  // Removes the temporary files that saves cut short left beside settings.json, reads it (a missing,
  // unreadable, non-UTF-8 or unparsable file gives null) and runs the hotkey migration. Never fails.
  static std::unique_ptr<SettingsStore> load(std::filesystem::path path, Options options);

  Json get() const;
  std::optional<std::string> get_string(std::string_view key) const;
  std::optional<bool> get_bool(std::string_view key) const;
  std::optional<Hotkeys> hotkeys() const;
  Hotkeys hotkeys_or_defaults() const;

  // Answers the record to save, made from the record as the save before left it; none saves nothing.
  using Edit = std::function<std::optional<Json>(const Json& current)>;
  // Told the record a save has just written, before the next save starts. Must not wait for the event
  // loop or for another save (it may send an event, which only queues it).
  using Announce = std::function<void(const Json& saved)>;

  // Runs `edit` on the current record and saves what it answers, all in the one save order; then
  // `announce` (when given) is told the saved record. Answers the saved record, none when `edit` saved
  // nothing, or the save's error (the held value then stays as it was and nothing is announced).
  Result<std::optional<Json>> update(const Edit& edit, const Announce& announce = {});
  // Saves first; the held value changes only when the save succeeded.
  Result<void> set(Json value, const Announce& announce = {});
  // The current record (an empty object when it is none) with `key` set to `value`.
  Result<Json> set_key(std::string_view key, Json value, const Announce& announce = {});

  // Waits at most `bound` until no save is under way or waiting for its turn (the program's end, before
  // the store goes); false when one still is.
  bool wait_for_saves(std::chrono::milliseconds bound);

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
  std::mutex save_mutex_;  // the save order: one save at a time; the value changes only under it
  std::mutex saves_mutex_;  // guards saves_under_way_
  std::condition_variable saves_ended_;
  int saves_under_way_ = 0;  // in update, waiting for the save order or saving
  mutable std::mutex mutex_;
  Json value_;
  // The file existed but could not be read: it is kept aside before the first save replaces it.
  bool keep_broken_file_;
};

// `record` as an object (an empty one when it is none) with `key` set to `value`.
Json with_key(Json record, std::string_view key, Json value);

// Reads a Hotkeys record from the settings value of `hotkeys` (object or array form).
std::optional<Hotkeys> read_hotkeys(const Json& value, Profile profile);

}  // namespace tolvenmarch::settings
