// Puts the tool status command bodies on the command table (account_status, claude_status,
// codex_status). They run the command-line tools through the program's job and answer when the
// runs end; Claude Code's current program is the managed `ClaudeCli` state.
#pragma once

#include <optional>

#include "job.h"
#include "util/env.h"

namespace tolvenmarch::shell {
class CommandTable;
}

namespace tolvenmarch::app {

// `job` runs the tools (none: every tool answers as not startable); `env` is where Codex is looked
// for.
void install_account_commands(shell::CommandTable& table, std::optional<job::Job> job, env::Env env);

}  // namespace tolvenmarch::app
