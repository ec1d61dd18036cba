#include "settings/blocked_apps.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tolvenmarch::settings {
namespace {

const char* const kTerminals[] = {"gnome-terminal-server", "konsole", "xterm", "uxterm", "alacritty", "kitty",
                                  "tilix", "xfce4-terminal", "foot", "wezterm-gui", "terminator"};

TEST(BlockedApps, LinuxDefaultsListThePasswordManagersAndTheTerminals) {
  auto linux_apps = default_blocked_apps(Profile::linux);
  auto listed = [&](std::string_view name) { return std::find(linux_apps.begin(), linux_apps.end(), name) != linux_apps.end(); };
  EXPECT_TRUE(listed("1password"));
  EXPECT_TRUE(listed("keepassxc"));
  for (const char* terminal : kTerminals) EXPECT_TRUE(listed(terminal)) << terminal;
  EXPECT_EQ(default_blocked_apps(Profile::windows), (std::vector<std::string>{"1Password.exe", "KeePass.exe"}));
}

TEST(BlockedApps, TerminalProgramsAreKnownWhateverTheSettingsSay) {
  for (const char* terminal : kTerminals) EXPECT_TRUE(is_terminal_program(terminal)) << terminal;
  // Letter case and a Windows ".exe" are ignored; terminals outside the default list count too.
  for (const char* other : {"Konsole", "kitty.exe", "WindowsTerminal.exe", "gnome-terminal", "urxvt"})
    EXPECT_TRUE(is_terminal_program(other)) << other;
  for (const char* other : {"", ".exe", "slack", "xterm ", "xterm.exe.bak", "code", "firefox", "Code.exe"})
    EXPECT_FALSE(is_terminal_program(other)) << other;
}

}  // namespace
}  // namespace tolvenmarch::settings
