#include "account_command_bodies.h"

#include <boost/asio/thread_pool.hpp>

#include "accounts.h"
#include "provider/claude_cli.h"
#include "services/services.h"
#include "shell/app.h"
#include "shell/command_table.h"

namespace tolvenmarch::app {
namespace {

using provider::claude_cli::ClaudeCli;
using shell::Args;
using shell::CommandContext;
using shell::Deferred;
using shell::WireJson;

accounts::ToolRunner runner_of(shell::App& app, const std::optional<job::Job>& job) {
  return accounts::ToolRunner{job.value_or(nullptr), app.runtime().tasks().get_executor()};
}

}  // namespace

void install_account_commands(shell::CommandTable& table, std::optional<job::Job> job, env::Env env) {
  table.set_deferred_body("account_status", [job, env](CommandContext& c, const Args& args, Deferred reply) {
    auto cli = shell::managed_state<ClaudeCli>(c.app.states(), "cli", "account_status");
    if (!cli) {
      reply.reject(cli.error());
      return;
    }
    shell::App& app = c.app;
    auto answer = [&app, reply](std::string_view tool, const accounts::AccountStatus& status) {
      services::telemetry(app.states()).set_tool_version(tool, status.version);
      reply.resolve(WireJson(status));
    };
    auto runner = runner_of(app, job);
    if (args.word(0) == "claude") {
      // Looking for the tool touches the file system: off the task pool.
      app.spawn_blocking([runner, cli = *cli, answer] {
        accounts::claude_account_status(runner, *cli, [answer](accounts::AccountStatus s) { answer("claude", s); });
      });
    } else {
      app.spawn_blocking([runner, env, answer] {
        accounts::codex_status(runner, env, [answer](accounts::CodexStatus s) {
          answer("codex", accounts::account_status_of(s));
        });
      });
    }
  });

  table.set_deferred_body("claude_status", [job](CommandContext& c, const Args&, Deferred reply) {
    auto cli = shell::managed_state<ClaudeCli>(c.app.states(), "cli", "claude_status");
    if (!cli) {
      reply.reject(cli.error());
      return;
    }
    accounts::claude_status(runner_of(c.app, job), (*cli)->exe_path(),
                            [reply](accounts::ClaudeStatus s) { reply.resolve(WireJson(s)); });
  });

  table.set_deferred_body("codex_status", [job, env](CommandContext& c, const Args&, Deferred reply) {
    c.app.spawn_blocking([runner = runner_of(c.app, job), env, reply] {
      accounts::codex_status(runner, env, [reply](accounts::CodexStatus s) { reply.resolve(WireJson(s)); });
    });
  });
}

}  // namespace tolvenmarch::app
