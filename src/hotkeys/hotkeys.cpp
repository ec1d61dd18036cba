/*
 * Turns the shortcut texts of the settings into registered global shortcuts and answers which
 * action a pressed shortcut stands for. Applying the settings releases all shortcuts, picks the
 * texts wanted in the current state, then normalizes, parses and registers them one by one. Those
 * that succeed replace the entry list in HotkeyState, which lookups read; the texts that fail go
 * back to the caller. One mutex serializes whole applications and a second guards just the list,
 * so a lookup does not wait for registration.
 */
#include "hotkeys/hotkeys.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "settings/settings_store.h"
#include "util/log.h"
#include "util/unicode.h"

namespace tolvenmarch::hotkeys {
namespace {

auto logger() { return log::get("tolvenmarch_lib::hotkeys"); }

using platform::KeyCode;

std::string lower(std::string_view text) {
  std::string out(text);
  // std::tolower is undefined for negative values other than EOF, and bytes of non-ASCII text can
  // be negative as plain char, hence the cast.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The parts are views into `text`, which must outlive them. Empty parts are kept, so "ctrl++a"
// gives "ctrl", "" and "a", and even an empty text gives one part.
std::vector<std::string_view> split_plus(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t plus = text.find('+', start);
    parts.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) return parts;
    start = plus + 1;
  }
}

// An empty result tells the parser to try the word as a key. "cmd" means Super, while "cmdorctrl"
// means Ctrl.
std::optional<unsigned> modifier_of(std::string_view word) {
  namespace m = platform::modifier;
  const std::string w = lower(word);
  if (w == "ctrl" || w == "control" || w == "cmdorctrl" || w == "cmdorcontrol" || w == "commandorctrl" ||
      w == "commandorcontrol")
    return m::kCtrl;
  if (w == "alt" || w == "option") return m::kAlt;
  if (w == "shift") return m::kShift;
  if (w == "super" || w == "cmd" || w == "command") return m::kSuper;
  return std::nullopt;
}

// Named keys (lower case) and their virtual-key codes. Keys that have no virtual key of their own
// (the pad's Enter, the media Pause) get codes above 0xFF.
constexpr std::pair<std::string_view, KeyCode> kNamedKeys[] = {
    {"up", 0x26}, {"down", 0x28}, {"left", 0x25}, {"right", 0x27},
    {"arrowup", 0x26}, {"arrowdown", 0x28}, {"arrowleft", 0x25}, {"arrowright", 0x27},
    {"home", 0x24}, {"end", 0x23}, {"pageup", 0x21}, {"pagedown", 0x22}, {"insert", 0x2D}, {"delete", 0x2E},
    {"esc", 0x1B}, {"escape", 0x1B}, {"enter", 0x0D}, {"space", 0x20}, {"tab", 0x09}, {"backspace", 0x08},
    {"backquote", 0xC0}, {"`", 0xC0}, {"backslash", 0xDC}, {"\\", 0xDC}, {"bracketleft", 0xDB}, {"[", 0xDB},
    {"bracketright", 0xDD}, {"]", 0xDD}, {"comma", 0xBC}, {",", 0xBC}, {"equal", 0xBB}, {"=", 0xBB},
    {"minus", 0xBD}, {"-", 0xBD}, {"period", 0xBE}, {".", 0xBE}, {"quote", 0xDE}, {"'", 0xDE},
    {"semicolon", 0xBA}, {";", 0xBA}, {"slash", 0xBF}, {"/", 0xBF},
    {"capslock", 0x14}, {"numlock", 0x90}, {"scrolllock", 0x91}, {"printscreen", 0x2C}, {"pause", 0x13},
    {"pausebreak", 0x13},
    {"numpadadd", 0x6B}, {"numadd", 0x6B}, {"numpadplus", 0x6B}, {"numpaddecimal", 0x6E}, {"numdecimal", 0x6E},
    {"numpaddivide", 0x6F}, {"numdivide", 0x6F}, {"numpadenter", 0x10D}, {"numenter", 0x10D},
    {"numpadequal", 0x92}, {"numequal", 0x92}, {"numpadmultiply", 0x6A}, {"nummultiply", 0x6A},
    {"numpadsubtract", 0x6D}, {"numsubtract", 0x6D},
    {"audiovolumeup", 0xAF}, {"volumeup", 0xAF}, {"audiovolumedown", 0xAE}, {"volumedown", 0xAE},
    {"audiovolumemute", 0xAD}, {"volumemute", 0xAD}, {"mediaplay", 0xFA}, {"mediapause", 0x1FA},
    {"mediaplaypause", 0xB3}, {"mediastop", 0xB2}, {"mediatracknext", 0xB0}, {"mediatrackprevious", 0xB1},
};

// A number from `prefix` + digits within [low, high], e.g. "f12", "numpad3".
std::optional<int> numbered(std::string_view name, std::string_view prefix, int low, int high) {
  // At most two digits are accepted, so the number stays below 100 and cannot overflow.
  if (!name.starts_with(prefix) || name.size() == prefix.size() || name.size() > prefix.size() + 2) return std::nullopt;
  int n = 0;
  for (char c : name.substr(prefix.size())) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  // A leading zero is refused in two-digit numbers, so "f05" is no key, while the single digit of
  // "numpad0" passes.
  if (name.size() == prefix.size() + 2 && name[prefix.size()] == '0') return std::nullopt;
  if (n < low || n > high) return std::nullopt;
  return n;
}

std::vector<std::pair<std::string, HotkeyAction>> wanted_entries(const settings::Hotkeys& texts, bool paused,
                                                                 bool subtitles_on) {
  // The main and subtitles shortcuts do not depend on `paused`; the other three are dropped while
  // it is set. The order here is the order of registration, and so of the entries and the reported
  // failures.
  std::vector<std::pair<std::string, HotkeyAction>> wanted{{texts.main, HotkeyAction::main}};
  if (subtitles_on) wanted.emplace_back(texts.subtitles, HotkeyAction::subtitles);
  if (!paused) {
    wanted.emplace_back(texts.auto_, HotkeyAction::auto_);
    wanted.emplace_back(texts.review, HotkeyAction::review);
    wanted.emplace_back(texts.reading, HotkeyAction::reading);
  }
  return wanted;
}

}  // namespace

std::string normalize_shortcut_text(std::string_view text) {
  std::string out;
  bool first = true;
  for (std::string_view part : split_plus(text)) {
    if (!first) out += '+';
    first = false;
    // Neither the modifier words nor the named keys include "win", so it is rewritten before
    // parsing: "win+shift+a" becomes "Super+shift+a". The other parts and all the plus signs pass
    // through unchanged, leaving errors for the parser to find.
    out += part.size() == 3 && unicode::equals_ignoring_ascii_case(part, "win") ? std::string_view("Super") : part;
  }
  return out;
}

std::optional<platform::KeyCode> key_code(std::string_view name) {
  const std::string n = lower(name);
  // Letters and digits are computed as offsets from the codes of A and 0: "c" and "KeyC" both give
  // 0x41 + 2 = 0x43. The length test keeps a lone "f" a letter and leaves "f1" for the function
  // keys below.
  if (n.size() == 1 && n[0] >= 'a' && n[0] <= 'z') return static_cast<KeyCode>(0x41 + (n[0] - 'a'));
  if (n.size() == 4 && n.starts_with("key") && n[3] >= 'a' && n[3] <= 'z') return static_cast<KeyCode>(0x41 + (n[3] - 'a'));
  if (n.size() == 1 && n[0] >= '0' && n[0] <= '9') return static_cast<KeyCode>(0x30 + (n[0] - '0'));
  if (n.size() == 6 && n.starts_with("digit") && n[5] >= '0' && n[5] <= '9') return static_cast<KeyCode>(0x30 + (n[5] - '0'));
  // F1 has code 0x70, so "f12" gives 0x70 + 12 - 1 = 0x7B.
  if (auto f = numbered(n, "f", 1, 24)) return static_cast<KeyCode>(0x70 + *f - 1);
  // These are the lengths of "num5" and "numpad5", both 0x65. Other names as long, such as
  // "numlock" or "home", fail the digit check and go on to the table.
  if (n.size() == 4 || n.size() == 7) {
    if (auto pad = numbered(n, n.starts_with("numpad") ? "numpad" : "num", 0, 9)) return static_cast<KeyCode>(0x60 + *pad);
  }
  for (const auto& [word, code] : kNamedKeys)
    if (word == n) return code;
  return std::nullopt;
}

Result<platform::Shortcut> parse_shortcut(std::string_view text) {
  std::vector<std::string_view> parts = split_plus(text);
  // Without a plus the text is a bare key with no modifiers, so "f9" alone is valid. An empty text
  // also comes here and fails as an unknown key.
  if (parts.size() == 1) {
    if (modifier_of(parts[0])) return fail("a modifier alone is no shortcut");
    auto key = key_code(parts[0]);
    if (!key) return fail(fmt::format("unknown key `{}`", parts[0]));
    return platform::make_shortcut(0, *key);
  }
  // Modifiers may come in any order and repeat without effect, but must precede the single key.
  unsigned modifiers = 0;
  std::optional<KeyCode> key;
  for (std::string_view raw : parts) {
    std::string part = unicode::trim(raw);
    if (part.empty()) return fail("an empty part");
    // Tested before the modifier lookup, so that a modifier after the key is refused as well:
    // "ctrl+a+shift" fails at "shift".
    if (key) return fail(fmt::format("`{}` after the key", part));
    if (auto m = modifier_of(part)) {
      modifiers |= *m;
      continue;
    }
    key = key_code(part);
    if (!key) return fail(fmt::format("unknown key `{}`", part));
  }
  // Reached without a key when every part was a modifier, as in "ctrl+shift".
  if (!key) return fail("no key");
  return platform::make_shortcut(modifiers, *key);
}

std::optional<HotkeyAction> HotkeyState::action_for(const platform::Shortcut& shortcut) const {
  std::lock_guard lock(mutex_);
  // Should two entries hold the same shortcut, the earlier one wins.
  for (const auto& entry : entries_)
    if (entry.shortcut == shortcut) return entry.action;
  return std::nullopt;
}

std::vector<HotkeyEntry> HotkeyState::entries() const {
  std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, so the caller can walk it while another thread applies new
  // settings.
  return entries_;
}

std::vector<std::string> apply_hotkeys(const settings::SettingsStore& store, HotkeyState& state,
                                       platform::GlobalShortcuts& shortcuts) {
  // Held to the end, so that two applications cannot mix their releases and registrations. Until
  // the list is replaced at the end, lookups still see the previous entries.
  std::lock_guard apply(state.apply_mutex_);
  (void)shortcuts.unregister_all();
  const settings::Hotkeys texts = store.hotkeys_or_defaults();
  const bool paused = store.get_bool("hotkeysPaused") == true;
  // The iterator found below points into this local value, which therefore has to stay alive until
  // the comparison is done. A missing key, or settings that are no object, leave the subtitles
  // shortcut out.
  const settings::Json settings = store.get();
  const auto subtitles = settings.is_object() ? settings.find("meetingSubtitles") : settings.end();
  const bool subtitles_on = settings.is_object() && subtitles != settings.end() && *subtitles == true;
  std::vector<HotkeyEntry> registered;
  std::vector<std::string> failures;
  for (const auto& [text, action] : wanted_entries(texts, paused, subtitles_on)) {
    // A text that cannot be parsed or registered is skipped without stopping the others. An empty
    // text counts as a failure too.
    auto shortcut = parse_shortcut(normalize_shortcut_text(text));
    if (!shortcut) {
      logger()->warn("invalid hotkey {}", text);
      // The text is reported as it stands in the settings, not in its normalized form.
      failures.push_back(text);
      continue;
    }
    auto done = shortcuts.register_shortcut(*shortcut);
    if (!done) {
      logger()->warn("could not register {}: {}", text, done.error());
      failures.push_back(text);
      continue;
    }
    // Not another program's chord: the desktop makes it when it gets to it, so it counts as registered.
    if (*done == platform::Registration::pending) logger()->warn("{} is registered once the desktop answers", text);
    registered.push_back({*shortcut, action});
  }
  logger()->info("hotkeys {}: {} active, {} failed", store.get_bool("hotkeysPaused") == true ? "paused" : "on",
                 registered.size(), failures.size());
  // Taken only for the swap, and always after apply_mutex_; code that needs both must keep this
  // order to avoid a deadlock.
  std::lock_guard lock(state.mutex_);
  state.entries_ = std::move(registered);
  return failures;
}

}  // namespace tolvenmarch::hotkeys
