#include "platform/linux/global_shortcuts.h"

#include <gtest/gtest.h>

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include "hotkeys/hotkeys.h"

namespace tolvenmarch::platform::linux {
namespace {

TEST(LinuxGlobalShortcuts, AWaylandSessionRefusesEveryRegistrationNamingTheSession) {
  GtkThread never{[](std::function<void()>) { ADD_FAILURE() << "no GTK call under Wayland"; }, [] { return false; }};
  auto shortcuts = make_global_shortcuts(never, std::string("gnome"));
  auto registered = shortcuts->register_shortcut(make_shortcut(modifier::kCtrl | modifier::kAlt, 0x4A));
  ASSERT_FALSE(registered);
  EXPECT_NE(registered.error().find("Wayland session (gnome)"), std::string::npos) << registered.error();
  EXPECT_TRUE(shortcuts->unregister_all());
}

// Every key name the shortcut texts accept has an X key to grab.
TEST(LinuxGlobalShortcuts, EveryKeyNameHasAKeysym) {
  const char* names[] = {"A", "z", "0", "9", "F1", "F24", "Up", "Down", "Left", "Right", "Home", "End", "PageUp",
                         "PageDown", "Insert", "Delete", "Esc", "Enter", "Space", "Tab", "Backspace", "`", "\\", "[",
                         "]", ",", "=", "-", ".", "'", ";", "/", "CapsLock", "NumLock", "ScrollLock", "PrintScreen",
                         "Pause", "Num0", "Numpad9", "NumpadAdd", "NumpadDecimal", "NumpadDivide", "NumpadEnter",
                         "NumpadEqual", "NumpadMultiply", "NumpadSubtract", "VolumeUp", "VolumeDown", "VolumeMute",
                         "MediaPlay", "MediaPause", "MediaPlayPause", "MediaStop", "MediaTrackNext", "MediaTrackPrevious"};
  for (const char* name : names) {
    auto code = hotkeys::key_code(name);
    ASSERT_TRUE(code) << name;
    EXPECT_NE(keysym_of(*code), 0u) << name;
  }
  EXPECT_EQ(keysym_of(*hotkeys::key_code("J")), static_cast<unsigned long>(XK_j));
  EXPECT_EQ(keysym_of(*hotkeys::key_code("F5")), static_cast<unsigned long>(XK_F5));
  EXPECT_EQ(keysym_of(*hotkeys::key_code("NumpadEnter")), static_cast<unsigned long>(XK_KP_Enter));
  EXPECT_EQ(keysym_of(*hotkeys::key_code("MediaPause")), static_cast<unsigned long>(XF86XK_AudioPause));
}

// A held key fires once: the keyboard's repeats, with or without releases between them, are not the
// user's presses; a press after the release is. With detectable auto-repeat a release is always the
// key let go, so a press at the release's very time (a quick tap the server read at once with the
// release, on a busy machine) is the user's too.
TEST(LinuxGlobalShortcuts, AKeyHeldDownIsOnePressUntilItIsLetGo) {
  struct Event {
    bool down;
    unsigned keycode;
    std::uint32_t time;
    bool own_press;  // for a press
  };
  struct Case {
    const char* name;
    AutoRepeat reports;
    std::vector<Event> events;
  } cases[] = {
      {"detectable repeats: presses without releases", AutoRepeat::detectable,
       {{true, 44, 1000, true}, {true, 44, 1660, false}, {true, 44, 1685, false}, {true, 44, 1710, false},
        {false, 44, 1720, false}, {true, 44, 1900, true}}},
      {"detectable: a tap at the release's time is a press", AutoRepeat::detectable,
       {{true, 44, 1000, true}, {false, 44, 1000, false}, {true, 44, 1000, true}, {false, 44, 1001, false},
        {true, 44, 1001, true}}},
      {"plain repeats: a release and a press at one time", AutoRepeat::plain,
       {{true, 44, 1000, true}, {false, 44, 1660, false}, {true, 44, 1660, false}, {false, 44, 1685, false},
        {true, 44, 1685, false}, {false, 44, 1730, false}, {true, 44, 1800, true}}},
      {"two quick presses are two", AutoRepeat::plain,
       {{true, 44, 1000, true}, {false, 44, 1040, false}, {true, 44, 1080, true}}},
      {"another key is its own", AutoRepeat::detectable,
       {{true, 44, 1000, true}, {true, 45, 1010, true}, {true, 44, 1700, false}}},
      {"a release never seen stops counting after the limit", AutoRepeat::detectable,
       {{true, 44, 1000, true}, {true, 44, 1000 + KeyRepeats::kHeldLimit + 1, true}}},
      {"server time wrapping round", AutoRepeat::detectable,
       {{true, 44, 0xFFFFFF00u, true}, {true, 44, 0x00000100u, false}, {false, 44, 0x00000200u, false},
        {true, 44, 0x00000300u, true}}},
  };
  for (const auto& c : cases) {
    KeyRepeats repeats(c.reports);
    for (std::size_t i = 0; i < c.events.size(); ++i) {
      const Event& e = c.events[i];
      if (!e.down) {
        repeats.release(e.keycode, e.time);
        continue;
      }
      EXPECT_EQ(repeats.press(e.keycode, e.time), e.own_press) << c.name << ", event " << i;
    }
  }
}

}  // namespace
}  // namespace tolvenmarch::platform::linux
