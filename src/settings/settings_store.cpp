#include "settings/settings_store.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "util/atomic_file.h"
#include "util/json_reader.h"
#include "util/json_value.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/unicode.h"

namespace tolvenmarch::settings {
namespace {

constexpr std::string_view kTarget = "tolvenmarch_lib::settings";

std::optional<std::string> read_file(const std::filesystem::path& path, bool& existed) {
  std::error_code ec;
  existed = std::filesystem::exists(path, ec);
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The settings as the file holds them, or null. Read with the nesting-limited reader, so a file
// nested too deep is unreadable rather than fatal. A leading byte-order mark (left by some
// editors) is skipped; the next save writes the file without it.
Json parse_settings(const std::optional<std::string>& text) {
  if (!text || !unicode::is_valid_utf8(*text)) return nullptr;
  std::string_view body = *text;
  if (body.starts_with(kByteOrderMark)) body.remove_prefix(kByteOrderMark.size());
  auto parsed = json::parse(body);
  if (!parsed) return nullptr;
  Json value;
  if (!json::read_into(*parsed, value)) return nullptr;
  return value;
}

// Moves an unreadable settings file (or folder) out of the way under a name not yet taken, so an
// earlier kept file stays. A rename needs no read access to the file itself.
Result<std::filesystem::path> keep_aside(const std::filesystem::path& path) {
  for (int n = 0; n < 100; ++n) {
    auto aside = path;
    aside += n == 0 ? std::string(".broken") : fmt::format(".broken-{}", n);
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
    if (errno != EEXIST) return fail(os_error_text(errno));
  }
  return fail(os_error_text(EEXIST));
}

const Json* member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

}  // namespace

Hotkeys Hotkeys::defaults(Profile profile) {
  return {profile == Profile::linux ? "Ctrl+Alt+J" : "Ctrl+Alt+T", "Ctrl+Alt+C", "Ctrl+Alt+R", "Ctrl+Alt+M",
          "Ctrl+Alt+P"};
}

nlohmann::ordered_json Hotkeys::to_json() const {
  nlohmann::ordered_json out;
  out["auto"] = auto_;
  out["review"] = review;
  out["reading"] = reading;
  out["main"] = main;
  out["subtitles"] = subtitles;
  return out;
}

std::optional<Hotkeys> read_hotkeys(const Json& value, Profile profile) {
  Hotkeys keys = Hotkeys::defaults(profile);
  std::string* fields[] = {&keys.auto_, &keys.review, &keys.reading, &keys.main, &keys.subtitles};
  static constexpr const char* names[] = {"auto", "review", "reading", "main", "subtitles"};
  if (value.is_object()) {
    for (std::size_t i = 0; i < 5; ++i) {
      auto it = value.find(names[i]);
      if (it == value.end()) continue;
      if (!it->is_string()) return std::nullopt;
      *fields[i] = it->get<std::string>();
    }
    return keys;
  }
  if (value.is_array()) {
    if (value.size() > 5) return std::nullopt;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (!value[i].is_string()) return std::nullopt;
      *fields[i] = value[i].get<std::string>();
    }
    return keys;
  }
  return std::nullopt;
}

std::string to_file_text(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

SettingsStore::SettingsStore(std::filesystem::path path, Json value, bool file_unreadable, Options options)
    : path_(std::move(path)), options_(std::move(options)), value_(std::move(value)), keep_broken_file_(file_unreadable) {}

std::unique_ptr<SettingsStore> SettingsStore::load(std::filesystem::path path, Options options) {
  // What a save cut short by the end of the process left beside the file.
  if (std::size_t removed = atomic_file::remove_leftover_temps(path); removed != 0)
    log::get(kTarget)->info("removed {} unfinished settings saves", removed);
  bool existed = false;
  auto text = read_file(path, existed);
  Json value = parse_settings(text);
  bool unreadable = existed && value.is_null() && !(text && *text == "null");
  std::unique_ptr<SettingsStore> store(new SettingsStore(std::move(path), std::move(value), unreadable, std::move(options)));
  store->migrate_hotkeys();
  return store;
}

void SettingsStore::migrate_hotkeys() {
  auto migrated = update([this](const Json& current) -> std::optional<Json> {
    if (!current.is_object()) return std::nullopt;
    Json copy = current;
    auto it = copy.find("hotkeys");
    if (it == copy.end() || !it->is_object()) return std::nullopt;
    bool changed = it->erase("jaVi") > 0;
    changed = it->erase("viJa") > 0 || changed;
    auto review = it->find("review");
    if (review != it->end() && review->is_string() && review->get<std::string>() == kOldReviewShortcut) {
      *review = Hotkeys::defaults(options_.profile).review;
      changed = true;
    }
    if (!changed) return std::nullopt;
    return copy;
  });
  if (!migrated) log::get(kTarget)->warn("could not save the new hotkeys: {}", migrated.error());
}

Json SettingsStore::get() const {
  std::lock_guard lock(mutex_);
  return value_;
}

std::optional<std::string> SettingsStore::get_string(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const Json* v = member(value_, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<bool> SettingsStore::get_bool(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const Json* v = member(value_, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<Hotkeys> SettingsStore::hotkeys() const {
  std::lock_guard lock(mutex_);
  const Json* v = member(value_, "hotkeys");
  if (!v) return std::nullopt;
  return read_hotkeys(*v, options_.profile);
}

Hotkeys SettingsStore::hotkeys_or_defaults() const { return hotkeys().value_or(Hotkeys::defaults(options_.profile)); }

Json with_key(Json record, std::string_view key, Json value) {
  if (!record.is_object()) record = Json::object();
  record[std::string(key)] = std::move(value);
  return record;
}

// Saves take their own lock, one at a time, and hold the value's lock only to read and replace it:
// a read (the loop thread's language or blocked-app question) never waits for the disk, which a
// save flushes twice and which a busy machine can hold up for seconds. The edit reads the value
// under the save lock, so no other save lands between its read and its own save; the announcement
// is made before the lock is let go, so announcements leave in the order of the saves.
Result<std::optional<Json>> SettingsStore::update(const Edit& edit, const Announce& announce) {
  {
    std::lock_guard count(saves_mutex_);
    ++saves_under_way_;
  }
  struct Ended {
    SettingsStore& store;
    ~Ended() {
      std::lock_guard count(store.saves_mutex_);
      --store.saves_under_way_;
      store.saves_ended_.notify_all();
    }
  } ended{*this};
  std::lock_guard saving(save_mutex_);
  std::optional<Json> next = edit(get());
  if (!next) return std::optional<Json>();
  if (auto saved = save(*next); !saved) return tl::unexpected(saved.error());
  {
    std::lock_guard lock(mutex_);
    value_ = *next;
  }
  if (announce) announce(*next);
  return next;
}

bool SettingsStore::wait_for_saves(std::chrono::milliseconds bound) {
  std::unique_lock count(saves_mutex_);
  return saves_ended_.wait_for(count, bound, [this] { return saves_under_way_ == 0; });
}

Result<void> SettingsStore::set(Json value, const Announce& announce) {
  auto saved = update([&value](const Json&) { return std::optional<Json>(std::move(value)); }, announce);
  if (!saved) return tl::unexpected(saved.error());
  return {};
}

Result<Json> SettingsStore::set_key(std::string_view key, Json value, const Announce& announce) {
  auto saved = update([&](const Json& current) { return std::optional<Json>(with_key(current, key, std::move(value))); },
                      announce);
  if (!saved) return tl::unexpected(saved.error());
  return std::move(**saved);
}

Result<void> SettingsStore::save(const Json& value) {
  std::error_code ec;
  auto folder = path_.parent_path();
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(os_error_text(ec.value()));
  if (keep_broken_file_) {
    auto aside = keep_aside(path_);
    if (aside) {
      log::get(kTarget)->warn("settings.json could not be read; kept it as {}", aside->filename().string());
    } else if (std::filesystem::symlink_status(path_, ec).type() != std::filesystem::file_type::not_found) {
      return fail("could not keep the unreadable settings file aside: " + aside.error());
    }
    keep_broken_file_ = false;
  }
  if (options_.write) return atomic_file::save(path_, to_file_text(value), options_.write);
  return atomic_file::save(path_, to_file_text(value));
}

Lang SettingsStore::language() const {
  std::optional<std::string> lang = get_string("language");
  if (lang == "vi") return Lang::vi;
  if (lang == "ja") return Lang::ja;
  if (get_bool("onboarded") == true) return Lang::vi;
  return options_.ui_language_is_japanese() ? Lang::ja : Lang::vi;
}

bool SettingsStore::is_blocked(std::string_view exe) const {
  std::lock_guard lock(mutex_);
  const Json* apps = member(value_, "blockedApps");
  if (!apps || !apps->is_array()) return false;
  for (const auto& entry : *apps)
    if (!entry.is_string()) return false;
  for (const auto& entry : *apps) {
    if (unicode::equals_ignoring_ascii_case(unicode::trim(entry.get<std::string>()), exe)) return true;
  }
  return false;
}

}  // namespace tolvenmarch::settings
