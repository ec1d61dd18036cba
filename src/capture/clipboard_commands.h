// The pages' copy of a text (`clipboard_write`): counted as one copy in the usage numbers, then put
// on the clipboard as a plain text that clipboard history keeps.
#pragma once

#include "platform/platform.h"

namespace tolvenmarch::shell {
class CommandTable;
}

namespace tolvenmarch::capture {

// The clipboard is looked up in `platform` at each call: on the real desktop it is attached once the
// GTK loop runs. `platform` outlives the table.
void install_clipboard_commands(shell::CommandTable& table, const platform::Platform& platform);

}  // namespace tolvenmarch::capture
