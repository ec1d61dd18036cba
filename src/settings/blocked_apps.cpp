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

// Further terminal emulators (Linux and Windows) that never get an injected chord, though they are
// not in the default list the user sees.
constexpr std::array<std::string_view, 23> kOtherTerminals = {
    "conhost",     "cool-retro-term", "cmd",         "gnome-terminal", "guake",   "kgx",
    "lxterminal",  "mate-terminal",   "mintty",      "openconsole",    "powershell", "pwsh",
    "qterminal",   "rxvt",            "sakura",      "st",             "terminology", "tilda",
    "urxvt",       "windowsterminal", "wt",          "ptyxis",         "blackbox"};

}  // namespace

std::vector<std::string> default_blocked_apps(Profile profile) {
  if (profile == Profile::windows) return {"1Password.exe", "KeePass.exe"};
  std::vector<std::string> apps{"1password", "keepassxc"};
  apps.insert(apps.end(), kTerminalPrograms.begin(), kTerminalPrograms.end());
  return apps;
}

bool is_terminal_program(std::string_view exe) {
  if (exe.size() > 4 && unicode::equals_ignoring_ascii_case(exe.substr(exe.size() - 4), ".exe")) {
    exe.remove_suffix(4);
  }
  auto same = [&](std::string_view name) { return unicode::equals_ignoring_ascii_case(name, exe); };
  return std::any_of(kTerminalPrograms.begin(), kTerminalPrograms.end(), same) ||
         std::any_of(kOtherTerminals.begin(), kOtherTerminals.end(), same);
}

}  // namespace tolvenmarch::settings
