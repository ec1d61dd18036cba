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

}  // namespace
}  // namespace tolvenmarch::platform::linux
