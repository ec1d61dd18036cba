// Puts the history's own commands on the command table: a conversation's keigo and language
// preferences, the writing statistics and advice, and the wipe of all stored data. (The glossary,
// meeting record and reading commands live with their features; backup and restore in
// data_commands.)
#pragma once

#include "history/history.h"

namespace tolvenmarch::shell {
class CommandTable;
class ManagedStates;
}

namespace tolvenmarch::history {

void install_history_commands(shell::CommandTable& table);

// The language of the texts a refusal is shown in: the user's (Vietnamese until the settings say
// otherwise).
MessageLang message_lang(const shell::ManagedStates& states);

}  // namespace tolvenmarch::history
