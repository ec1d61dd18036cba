/*
 * Answers questions about the machine and session by trying sources in a fixed order and returning
 * the first usable value. Files are resolved below root_ and variables go through env_, while the
 * kernel release and the desktop proxy come from the running system itself. The helpers turn raw
 * text into a plain value or an empty string, and an empty string makes the calling method move on
 * to its next source. Nothing is cached, so each call reads its sources again.
 */
#include "platform/linux/system.h"

#include <gio/gio.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <string_view>

#include "util/unicode.h"

namespace tolvenmarch::platform::linux {
namespace {

// A file that cannot be opened leaves the line empty, so callers treat a missing file and a blank
// one alike.
std::string first_line(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return unicode::trim(unicode::from_lossy(line));
}

bool is_machine_id(std::string_view id) {
  // The cast matters because isxdigit is undefined for a negative char.
  return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// The zone name after "zoneinfo/" in a path, without the "posix/" or "right/" variants' folder.
std::string after_zoneinfo(std::string_view path) {
  // "/usr/share/zoneinfo/posix/Europe/Paris" is cut to "posix/Europe/Paris" and then to
  // "Europe/Paris". A path without the marker gives an empty string.
  constexpr std::string_view marker = "zoneinfo/";
  auto at = path.find(marker);
  if (at == std::string_view::npos) return {};
  path.remove_prefix(at + marker.size());
  for (std::string_view variant : {"posix/", "right/"}) {
    if (path.starts_with(variant)) path.remove_prefix(variant.size());
  }
  return std::string(path);
}

// "ja_JP.UTF-8@euro" -> "ja"; "C", "POSIX" and their encodings name no language.
std::string language_of_locale(std::string_view locale) {
  // The encoding goes first, so that "C.UTF-8" is already "C" when it is compared below.
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale == "C" || locale == "POSIX") return {};
  std::string language(locale.substr(0, locale.find_first_of("_-")));
  std::transform(language.begin(), language.end(), language.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return language;
}

}  // namespace

System::System(env::Env env, std::filesystem::path root, std::optional<std::filesystem::path> program)
    : env_(std::move(env)), root_(std::move(root)), program_(std::move(program)) {}

std::optional<std::string> System::machine_id() {
  for (const char* file : {"etc/machine-id", "var/lib/dbus/machine-id"}) {
    std::string id = first_line(root_ / file);
    if (is_machine_id(id)) return id;
  }
  return std::nullopt;
}

std::string System::os_version() {
  utsname names{};
  if (::uname(&names) != 0) return {};
  return names.release;
}

std::optional<std::string> System::time_zone() {
  if (auto tz = env::non_empty(env_, "TZ")) {
    std::string_view zone(*tz);
    if (zone.starts_with(':')) zone.remove_prefix(1);
    // A value without the marker, such as "UTC", is taken as it stands and is not checked against
    // the zone database.
    std::string name = zone.find("zoneinfo/") != std::string_view::npos ? after_zoneinfo(zone) : std::string(zone);
    if (!name.empty()) return name;
  }
  std::error_code error;
  // When localtime is a regular file or is missing, this sets error instead of throwing, and
  // etc/timezone is tried next.
  auto target = std::filesystem::read_symlink(root_ / "etc/localtime", error);
  if (!error) {
    std::string name = after_zoneinfo(target.string());
    if (!name.empty()) return name;
  }
  std::string name = first_line(root_ / "etc/timezone");
  if (!name.empty()) return name;
  return std::nullopt;
}

std::optional<std::string> System::ui_language() {
  for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = env::non_empty(env_, variable);
    if (!value) continue;
    // LANGUAGE is a list of preferences ("ja:en"); its first usable entry counts.
    std::string_view rest(*value);
    // With LANGUAGE "C:de_DE" the first pass finds no language and drops "C:", and the second
    // returns "de". The other variables are never split, so they get a single pass.
    while (true) {
      auto end = std::string_view(variable) == "LANGUAGE" ? rest.find(':') : std::string_view::npos;
      std::string language = language_of_locale(rest.substr(0, end));
      if (!language.empty()) return language;
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  return std::nullopt;
}

std::optional<std::string> System::proxy() {
  for (const char* variable : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
    auto value = env_(variable);
    // A value that is not valid UTF-8 is passed over like an unset one, so a later variable can
    // still supply the address.
    if (!value || !unicode::is_valid_utf8(*value)) continue;
    std::string address = unicode::trim(*value);
    if (!address.empty()) return address;
  }
  return std::nullopt;
}

bool System::desktop_proxy() {
  // Looked up first: GSettings aborts the process for a schema that is not installed.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return false;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE);
  if (schema == nullptr) return false;
  // Reading a key the schema lacks would abort the process too, so the key is checked before the
  // settings object is made.
  bool has_mode = g_settings_schema_has_key(schema, "mode");
  g_settings_schema_unref(schema);
  if (!has_mode) return false;
  GSettings* settings = g_settings_new("org.gnome.system.proxy");
  gchar* mode = g_settings_get_string(settings, "mode");
  std::string_view value = mode != nullptr ? mode : "";
  bool in_use = value == "manual" || value == "auto";
  g_free(mode);
  g_object_unref(settings);
  return in_use;
}

std::optional<std::filesystem::path> System::own_exe() {
  // A path given to the constructor takes precedence over the link in proc.
  if (program_) return program_;
  std::error_code error;
  auto path = std::filesystem::read_symlink(root_ / "proc/self/exe", error);
  if (error) return std::nullopt;
  return path;
}

}  // namespace tolvenmarch::platform::linux
