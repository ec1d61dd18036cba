/*
 * Answers two questions about programs by name, what a platform's default block list holds and
 * whether a name is a terminal emulator, from constants alone and with no shared state.
 */
#include "settings/blocked_apps.h"

#include <algorithm>
#include <array>

#include "util/unicode.h"

namespace tolvenmarch::settings {
namespace {

// Terminal emulators (Linux and Windows): they never get an injected chord; their selection is read
// from the primary selection instead.
constexpr std::array<std::string_view, 34> kTerminalPrograms = {
    "gnome-terminal-server", "konsole",     "xterm",       "uxterm",         "alacritty", "kitty",
    "tilix",                 "xfce4-terminal", "foot",     "wezterm-gui",    "terminator", "conhost",
    "cool-retro-term",       "cmd",         "gnome-terminal", "guake",       "kgx",       "lxterminal",
    "mate-terminal",         "mintty",      "openconsole", "powershell",     "pwsh",      "qterminal",
    "rxvt",                  "sakura",      "st",          "terminology",    "tilda",     "urxvt",
    "windowsterminal",       "wt",          "ptyxis",      "blackbox"};

}  // namespace

std::vector<std::string> default_blocked_apps(Profile profile) {
  if (profile == Profile::windows) return {"1Password.exe", "KeePass.exe"};
  return {"1password", "keepassxc"};
}

bool is_terminal_program(std::string_view exe) {
  // The suffix goes only when something stands before it: "WT.EXE" becomes "WT" and matches "wt",
  // while a bare ".exe" has size 4 and stays whole. Only the view shrinks, not the caller's text.
  if (exe.size() > 4 && unicode::equals_ignoring_ascii_case(exe.substr(exe.size() - 4), ".exe")) {
    exe.remove_suffix(4);
  }
  auto same = [&](std::string_view name) { return unicode::equals_ignoring_ascii_case(name, exe); };
  // Whole names are compared, so "st" does not catch "steam".
  return std::any_of(kTerminalPrograms.begin(), kTerminalPrograms.end(), same);
}

}  // namespace tolvenmarch::settings
