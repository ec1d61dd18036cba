/*
 * Checks the path from a shortcut's text to a registered hotkey: parsing, rewriting the Windows
 * key name, and applying stored settings. The parser tests keep no state. The apply tests put JSON
 * into a settings store, run apply_hotkeys against a simulated shortcut registry, and compare the
 * returned failed texts, the state's entries, the registrations and the log lines.
 */
#include "hotkeys/hotkeys.h"

#include <gtest/gtest.h>

#include "platform/sim/global_shortcuts.h"
#include "settings/settings_store.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace tolvenmarch::hotkeys {
namespace {

namespace m = platform::modifier;
using platform::make_shortcut;

// An empty expected marks a text the parser must refuse.
struct ParseCase {
  const char* text;
  std::optional<platform::Shortcut> expected;
};

TEST(HotkeyParser, ReadsTheShortcutTexts) {
  // Names match in any case and modifiers have aliases, such as Option for Alt. Exactly one key
  // must come last, so a modifier after the key, or modifiers alone, are refused, while a key
  // alone is fine and gives modifiers 0. Function keys are numbered in a row: F5 is 0x74, so F24
  // is 19 further at 0x87, and F25 is refused.
  const ParseCase cases[] = {
      {"Ctrl+Alt+J", make_shortcut(m::kCtrl | m::kAlt, 0x4A)},
      {"ctrl+ALT+j", make_shortcut(m::kCtrl | m::kAlt, 0x4A)},
      {"Control + Option + KeyT", make_shortcut(m::kCtrl | m::kAlt, 0x54)},
      {"CmdOrCtrl+Shift+Digit5", make_shortcut(m::kCtrl | m::kShift, 0x35)},
      {"Super+Alt+K", make_shortcut(m::kSuper | m::kAlt, 0x4B)},
      {"Command+F24", make_shortcut(m::kSuper, 0x87)},
      {"F5", make_shortcut(0, 0x74)},
      {"Ctrl+ArrowUp", make_shortcut(m::kCtrl, 0x26)},
      {"Ctrl+;", make_shortcut(m::kCtrl, 0xBA)},
      {"Ctrl+Num7", make_shortcut(m::kCtrl, 0x67)},
      {"Ctrl+NumpadEnter", make_shortcut(m::kCtrl, 0x10D)},
      {"Alt+NumLock", make_shortcut(m::kAlt, 0x90)},
      {"Shift+MediaPlayPause", make_shortcut(m::kShift, 0xB3)},
      {"Ctrl+Alt+", std::nullopt},
      {"Ctrl+T+Alt", std::nullopt},
      {"Ctrl+Alt", std::nullopt},
      {"Ctrl", std::nullopt},
      {"", std::nullopt},
      {" F5", std::nullopt},  // one part is read untrimmed
      {"Ctrl+Alt+Windows", std::nullopt},
      {"Ctrl+Alt+ Win", std::nullopt},
      {"Win+K", std::nullopt},  // only after normalising
      {"Ctrl+F25", std::nullopt},
      {"Ctrl+Key", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parse_shortcut(c.text);
    if (c.expected) {
      // Stops before the dereference below. The error text is only read when the check fails,
      // since a parsed value holds none.
      ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
      EXPECT_EQ(*parsed, *c.expected) << c.text;
    } else {
      EXPECT_FALSE(parsed) << c.text;
    }
  }
}

// Only a whole part that spells win, in any case, becomes Super; the other parts keep their
// spelling. A part with a leading space or a longer name is left alone, so the parser still
// refuses it.
TEST(HotkeyParser, RewritesTheWindowsKeyOnly) {
  EXPECT_EQ(normalize_shortcut_text("win+alt+k"), "Super+alt+k");
  EXPECT_EQ(normalize_shortcut_text("WIN+Alt+K"), "Super+Alt+K");
  EXPECT_EQ(normalize_shortcut_text("Ctrl+Alt+ Win"), "Ctrl+Alt+ Win");
  EXPECT_EQ(normalize_shortcut_text("Ctrl+Alt+Windows"), "Ctrl+Alt+Windows");
  EXPECT_EQ(*parse_shortcut(normalize_shortcut_text("WIN+Alt+K")), make_shortcut(m::kSuper | m::kAlt, 0x4B));
}

class ApplyHotkeysTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  platform::sim::GlobalShortcuts shortcuts;
  HotkeyState state;
  log::Capture logs;

  // Writes value into a store kept in the test's own directory, so no test sees another's
  // settings. It uses EXPECT because ASSERT needs a function that returns void.
  std::unique_ptr<settings::SettingsStore> store(const settings::Json& value) {
    auto made = settings::SettingsStore::load(dir.path() / "settings.json", {.profile = settings::Profile::linux});
    EXPECT_TRUE(made->set(value));
    return made;
  }

  // Keeps the state's order, so the comparisons check the order of the entries too.
  std::vector<HotkeyAction> actions() {
    std::vector<HotkeyAction> out;
    for (const auto& e : state.entries()) out.push_back(e.action);
    return out;
  }
};

// An empty object leaves the defaults in force. Subtitles is absent because meetingSubtitles is
// not set.
TEST_F(ApplyHotkeysTest, RegistersMainAndTheCaptureActionsByDefault) {
  auto settings = store(settings::Json::object());
  EXPECT_TRUE(apply_hotkeys(*settings, state, shortcuts).empty());
  EXPECT_EQ(actions(), (std::vector<HotkeyAction>{HotkeyAction::main, HotkeyAction::auto_, HotkeyAction::review,
                                                  HotkeyAction::reading}));
  EXPECT_TRUE(logs.contains("info tolvenmarch_lib::hotkeys: hotkeys on: 4 active, 0 failed"));
  EXPECT_EQ(state.action_for(make_shortcut(m::kCtrl | m::kAlt, 0x4A)), HotkeyAction::auto_);
  EXPECT_EQ(shortcuts.registrations().size(), 4u);
}

TEST_F(ApplyHotkeysTest, PausedKeepsMainAndSubtitles) {
  auto settings = store({{"hotkeysPaused", true}, {"meetingSubtitles", true}});
  EXPECT_TRUE(apply_hotkeys(*settings, state, shortcuts).empty());
  EXPECT_EQ(actions(), (std::vector<HotkeyAction>{HotkeyAction::main, HotkeyAction::subtitles}));
  EXPECT_TRUE(logs.contains("info tolvenmarch_lib::hotkeys: hotkeys paused: 2 active, 0 failed"));
  // The default shortcut of a paused action must find nothing, or its press would still run it.
  EXPECT_EQ(state.action_for(make_shortcut(m::kCtrl | m::kAlt, 0x4A)), std::nullopt);
}

TEST_F(ApplyHotkeysTest, ReportsFailedTextsAsStored) {
  // Super with 0x51 (Q) is what win+q becomes once normalised, so the first text parses but its
  // registration is refused.
  shortcuts.refuse(make_shortcut(m::kSuper, 0x51));
  auto settings = store({{"hotkeys", {{"auto", "win+q"}, {"review", "Ctrl+Alt+"}, {"reading", "Ctrl+Alt+R"},
                                      {"main", "Ctrl+Alt+M"}, {"subtitles", "Ctrl+Alt+P"}}}});
  // Failures come back as the user stored them, not as the rewritten Super+q. One failure does not
  // stop the rest: of five stored texts two fail, two register, and subtitles is left out because
  // its setting is off.
  EXPECT_EQ(apply_hotkeys(*settings, state, shortcuts), (std::vector<std::string>{"win+q", "Ctrl+Alt+"}));
  EXPECT_TRUE(logs.contains("warning tolvenmarch_lib::hotkeys: could not register win+q: the shortcut is taken by another program"));
  EXPECT_TRUE(logs.contains("warning tolvenmarch_lib::hotkeys: invalid hotkey Ctrl+Alt+"));
  EXPECT_TRUE(logs.contains("info tolvenmarch_lib::hotkeys: hotkeys on: 2 active, 2 failed"));
  EXPECT_EQ(actions(), (std::vector<HotkeyAction>{HotkeyAction::main, HotkeyAction::reading}));
}

// A desktop that did not answer in time makes the registrations when it gets to them: no shortcut is
// reported as another program's, and each keeps its action, so its press works once it is made.
TEST_F(ApplyHotkeysTest, RegistrationsTheDesktopMakesLateAreNoFailures) {
  // Has to be set before apply_hotkeys, which makes the registrations during its call.
  shortcuts.answer_late(true);
  auto settings = store(settings::Json::object());
  EXPECT_TRUE(apply_hotkeys(*settings, state, shortcuts).empty());
  EXPECT_EQ(actions(), (std::vector<HotkeyAction>{HotkeyAction::main, HotkeyAction::auto_, HotkeyAction::review,
                                                  HotkeyAction::reading}));
  EXPECT_TRUE(logs.contains("warning tolvenmarch_lib::hotkeys: Ctrl+Alt+M is registered once the desktop answers"));
  // A late registration logs a warning but counts as active.
  EXPECT_TRUE(logs.contains("info tolvenmarch_lib::hotkeys: hotkeys on: 4 active, 0 failed"));
  EXPECT_EQ(state.action_for(make_shortcut(m::kCtrl | m::kAlt, 0x4D)), HotkeyAction::main);
}

TEST_F(ApplyHotkeysTest, AnUnreadableRecordFallsBackToTheDefaults) {
  // A number stands where a text belongs, so auto gets its default Ctrl+Alt+J.
  auto settings = store({{"hotkeys", {{"auto", 5}}}});
  EXPECT_TRUE(apply_hotkeys(*settings, state, shortcuts).empty());
  EXPECT_EQ(state.action_for(make_shortcut(m::kCtrl | m::kAlt, 0x4A)), HotkeyAction::auto_);
  // Applying again replaces the registrations rather than adding to them.
  EXPECT_TRUE(apply_hotkeys(*settings, state, shortcuts).empty());
  // Adding would have given eight.
  EXPECT_EQ(shortcuts.registrations().size(), 4u);
}

}  // namespace
}  // namespace tolvenmarch::hotkeys
