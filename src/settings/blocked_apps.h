// Programs that the shortcuts and the quick-action bar leave alone. The pages fill a missing
// `blockedApps` with their platform column's list (the password managers). The program itself never
// sends a chord into a terminal emulator, where a simulated Ctrl+C would interrupt the user's running
// program: a terminal's selection is read from the primary selection instead.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "settings/settings_store.h"

namespace tolvenmarch::settings {

// The default `blockedApps` of a platform column (the pages carry the same lists).
std::vector<std::string> default_blocked_apps(Profile profile);

// Whether `exe` (a program name as the platform layer gives it: "konsole", "xterm") is a terminal
// emulator. Letter case is ignored; callers refuse injected chords there even when the user's
// `blockedApps` does not list it.
bool is_terminal_program(std::string_view exe);

}  // namespace tolvenmarch::settings
