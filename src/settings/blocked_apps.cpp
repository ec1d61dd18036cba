#include "settings/blocked_apps.h"

#include <algorithm>
#include <array>

#include "util/unicode.h"

namespace tolvenmarch::settings {
namespace {

constexpr std::array<std::string_view, 11> kTerminalPrograms = {
    "gnome-terminal-server", "konsole", "xterm", "uxterm", "alacritty", "kitty",
    "tilix", "xfce4-terminal", "foot", "wezterm-gui", "terminator",
};

}  // namespace

std::vector<std::string> default_blocked_apps(Profile profile) {
  if (profile == Profile::windows) return {"1Password.exe", "KeePass.exe"};
  std::vector<std::string> apps{"1password", "keepassxc"};
  apps.insert(apps.end(), kTerminalPrograms.begin(), kTerminalPrograms.end());
  return apps;
}

bool is_terminal_program(std::string_view exe) {
  return std::any_of(kTerminalPrograms.begin(), kTerminalPrograms.end(),
                     [&](std::string_view name) { return unicode::equals_ignoring_ascii_case(name, exe); });
}

}  // namespace tolvenmarch::settings
