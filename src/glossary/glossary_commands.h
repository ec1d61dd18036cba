// Puts the glossary commands on the command table: the personal glossary (glossary_list,
// glossary_add, glossary_update, glossary_delete; stored in the history) and the team glossary
// file (glossary_team).
#pragma once

namespace tolvenmarch::shell {
class CommandTable;
}

namespace tolvenmarch::glossary {

void install_glossary_commands(shell::CommandTable& table);

}  // namespace tolvenmarch::glossary
