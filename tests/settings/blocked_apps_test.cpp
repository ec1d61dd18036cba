#include "settings/blocked_apps.h"

#include <gtest/gtest.h>

namespace tolvenmarch::settings {
namespace {

const char* const kTerminals[] = {"gnome-terminal-server", "konsole", "xterm", "uxterm", "alacritty", "kitty",
                                  "tilix", "xfce4-terminal", "foot", "wezterm-gui", "terminator"};

// Terminals are not blocked: their selection is read without any key.
TEST(BlockedApps, TheDefaultsListThePasswordManagers) {
  EXPECT_EQ(default_blocked_apps(Profile::linux), (std::vector<std::string>{"1password", "keepassxc"}));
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
