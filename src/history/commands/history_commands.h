// Puts the history-backed command bodies on the command table: the personal glossary, the team
// glossary file, a conversation's keigo and language preferences, the writing statistics and
// advice, the wipe, the meetings record and the Japanese readings.
#pragma once

#include <functional>
#include <string_view>

namespace tolvenmarch::shell {
class CommandTable;
}

namespace tolvenmarch::history {

// Adds one to a usage counter ("readings", …); stands in for the usage numbers until they exist.
using CountAction = std::function<void(std::string_view counter)>;

void install_history_commands(shell::CommandTable& table, CountAction count_action = {});

}  // namespace tolvenmarch::history
