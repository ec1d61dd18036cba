// The data section's backup and restore (`data_backup`, `data_restore`): a file dialog in the
// user's language over the main window, then the copy by the history store on the blocking pool.
// A cancelled dialog answers null (backup) or false (restore); a restore that replaced the history
// tells every window with "history:changed".
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace tolvenmarch::shell {
class CommandTable;
}

namespace tolvenmarch::history {

// "tolvenmarch-2025-02-01.db": the date at UTC+7 of `now_ms` (a time before 1970 counts as 1970).
std::string backup_file_name(std::int64_t now_ms);

// The dialogs are looked up in `platform` at each call: on the real desktop they are attached once
// the GTK loop runs. `platform` outlives the table.
void install_data_commands(shell::CommandTable& table, const platform::Platform& platform);

}  // namespace tolvenmarch::history
