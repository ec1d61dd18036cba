// Puts the commands over the recorded meetings on the command table: the list (meetings_list), one
// meeting's sentences (meeting_sentences, "no such meeting" for an unknown id) and its deletion
// (meeting_delete). The records live in the history.
#pragma once

namespace tolvenmarch::shell {
class CommandTable;
}

namespace tolvenmarch::meeting {

void install_record_commands(shell::CommandTable& table);

}  // namespace tolvenmarch::meeting
