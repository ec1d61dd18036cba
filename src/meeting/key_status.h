// `meeting_key_status`: whether a speech-service key is stored ("soniox-api-key", not empty). The
// secret store may wait on a locked keyring, so it is read on the blocking pool, never on the loop.
#pragma once

namespace tolvenmarch::shell {
class CommandTable;
}

namespace tolvenmarch::meeting {

void install_key_status_command(shell::CommandTable& table);

}  // namespace tolvenmarch::meeting
