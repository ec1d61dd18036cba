// The meeting commands of the pages: start, stop, pause, resume, the status, whether the listener
// is installed, the two commands that open the main window at the Meetings tab or the subtitles
// settings, and the export of a transcript to a Markdown file.
#pragma once

#include "platform/platform.h"

namespace tolvenmarch::shell {
class CommandTable;
}

namespace tolvenmarch::meeting {

// `platform` (its file dialogs) must outlive the table.
void install_meeting_commands(shell::CommandTable& table, const platform::Platform& platform);

}  // namespace tolvenmarch::meeting
