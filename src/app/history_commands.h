// Puts the history-backed command bodies on the command table: the personal glossary, the team
// glossary file, and a conversation's keigo and language preferences.
#pragma once

namespace tolvenmarch::shell {
class CommandTable;
}

namespace tolvenmarch::app {

void install_history_commands(shell::CommandTable& table);

}  // namespace tolvenmarch::app
