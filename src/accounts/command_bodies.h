// Puts the command-line tools' account command bodies on the command table: the status commands
// (account_status, claude_status, codex_status) and the sign-in (account_login and its code, open
// and cancel commands, open_claude_login). They run the tools through the program's job and answer
// when the runs end; Claude Code's current program is the managed `ClaudeCli` state, the sign-in in
// progress the managed `accounts::LoginState`.
#pragma once

#include <functional>
#include <optional>

#include <memory>

#include "accounts/accounts.h"
#include "platform/opener.h"
#include "util/env.h"
#include "util/job.h"

namespace tolvenmarch::shell {
class App;
class CommandTable;
}

namespace tolvenmarch::accounts {

// `job` runs the tools (none: every tool answers as not startable); `env` is where Codex is looked
// for; `opener` starts Claude Code in a terminal window for open_claude_login (none: that command
// fails).
void install_account_commands(shell::CommandTable& table, std::optional<job::Job> job, env::Env env,
                              std::shared_ptr<platform::Opener> opener = nullptr);

// Reads both tools' versions in the background and hands them to telemetry ("claude" first, then
// "codex"; a missing version clears the stored one), then hands them to `done`. The usage upload
// runs it once before its first cycle; `app_info` and `report_send` on every call. `limit` bounds
// each tool's run.
void report_tool_versions(shell::App& app, std::optional<job::Job> job, env::Env env,
                          std::function<void(ToolVersions)> done, std::chrono::milliseconds limit = kToolLimit);

}  // namespace tolvenmarch::accounts
