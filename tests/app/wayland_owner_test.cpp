#include <gtest/gtest.h>

#include "app/command_wiring.h"

namespace tolvenmarch::app {
namespace {

// The pages name the desktop from this list, so the ids the session gives are all kept, lower-cased.
TEST(WaylandHotkeyOwner, KeepsEveryDesktopIdOfAWaylandSession) {
  struct Case {
    std::map<std::string, std::string, std::less<>> variables;
    std::optional<std::string> owner;
  };
  const Case cases[] = {
      {{{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}}, "ubuntu:gnome"},
      {{{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "KDE"}}, "kde"},
      {{{"XDG_SESSION_TYPE", "wayland"}}, ""},
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "sway"}}, "sway"},
      {{{"XDG_SESSION_TYPE", "x11"}, {"XDG_CURRENT_DESKTOP", "GNOME"}, {"DISPLAY", ":0"}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(wayland_hotkey_owner(env::fixed(c.variables)), c.owner);
}

}  // namespace
}  // namespace tolvenmarch::app
